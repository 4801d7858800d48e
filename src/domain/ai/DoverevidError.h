#pragma once

#include "domain/core/AppError.h"

#include <QString>

// The AI reply's error.
class DoverevidError : public AppError
{
public:
    enum class Kind { loginRequired, requestTooLarge, generationFailed };

    static DoverevidError loginRequired();
    static DoverevidError requestTooLarge();
    // Carries the service's explanation, possibly empty.
    static DoverevidError generationFailed(QString message);

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }
    QString description() const override;

private:
    DoverevidError(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
};
