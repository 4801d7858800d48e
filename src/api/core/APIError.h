#pragma once

#include "domain/core/AppError.h"

#include <QString>

// A reply of the service that is not the success the call expects.
class APIError : public AppError
{
public:
    enum class Kind { server, invalidData, invalidResponse };

    // A status outside 200 to 299, with the server's message (possibly empty).
    static APIError server(int status, QString message);
    static APIError invalidData(QString text);
    // Not an HTTP reply.
    static APIError invalidResponse();

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    const QString& message() const { return m_message; }
    bool isServer(int status) const { return m_kind == Kind::server && m_status == status; }

    QString description() const override;

private:
    APIError(Kind kind, int status, QString message);

    Kind m_kind;
    int m_status;
    QString m_message;
};
