#pragma once

#include "domain/core/AppError.h"

#include <QString>

// The streaming recognition socket failed: handshake refused or timed out, connection lost or
// closed by the service. Carries what the failure log reports.
class RealtimeSpeechError : public AppError
{
public:
    // `domain` names the error family ("QAbstractSocket", "QWebSocketProtocol"), `code` its value;
    // `httpStatus` is the handshake reply's status, 0 when there was none.
    RealtimeSpeechError(QString domain, qint64 code, int httpStatus, QString text);

    const QString& domain() const { return m_domain; }
    qint64 code() const { return m_code; }
    int httpStatus() const { return m_httpStatus; }
    // The network layer's own wording.
    QString description() const override { return m_text; }

private:
    QString m_domain;
    qint64 m_code;
    int m_httpStatus;
    QString m_text;
};
