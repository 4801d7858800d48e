#pragma once

#include <QJsonObject>
#include <QString>

// The AI reply request, sent whole as the body of the call. The chat context and the role context
// are carried as the JSON objects the reply context builds.
struct DoverevidRequest
{
    QString requestId;
    QString roleId;
    QString sourceApp;
    QString platform = QStringLiteral("macOS");
    QString instruction;
    QJsonObject context;
    QString screenImageBase64;
    QJsonObject roleContext;

    QJsonObject toJson() const;

    friend bool operator==(const DoverevidRequest&, const DoverevidRequest&) = default;
};
