#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// A multipart/form-data body (RFC 7578), parsed strictly: every line break of the framing must be CR LF
// and nothing may follow the closing delimiter but CR LF.
class MultipartForm
{
public:
    struct Part
    {
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray name;
        // Null when the part's Content-Disposition names no file.
        QByteArray filename;
        // Empty when the part has no Content-Type line.
        QByteArray contentType;
        QByteArray body;
    };

    static MultipartForm parse(const QByteArray& contentTypeHeader, const QByteArray& body);

    bool isValid() const { return m_error.isEmpty(); }
    // Why the body was refused; empty when it parsed.
    QString error() const { return m_error; }
    QByteArray boundary() const { return m_boundary; }
    const QList<Part>& parts() const { return m_parts; }

private:
    QString m_error;
    QByteArray m_boundary;
    QList<Part> m_parts;
};
