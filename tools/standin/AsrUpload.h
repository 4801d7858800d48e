#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A batch recognition upload as the service accepts it: the four form parts "file" ("recording.wav",
// audio/wav), "commonWords", "corrections" and "lightFormatting", in that order.
struct AsrUpload
{
    QByteArray boundary;
    QByteArray wav;
    QStringList commonWords;
    // ("heard", "shouldBe") of every correction rule, in order.
    QList<QPair<QString, QString>> corrections;
    bool lightFormatting = false;
    // Why the upload was refused; empty when it was accepted.
    QString error;

    bool isValid() const { return error.isEmpty(); }

    static AsrUpload parse(const QByteArray& contentTypeHeader, const QByteArray& body);
};
