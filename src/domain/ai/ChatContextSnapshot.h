#pragma once

#include <QByteArray>
#include <QString>

// What the reply is asked about: the messenger, the chat's title and one JPEG picture of the chat.
struct ChatContextSnapshot
{
    QString applicationName;
    QString windowTitle;
    QByteArray imageData;

    friend bool operator==(const ChatContextSnapshot&, const ChatContextSnapshot&) = default;
};
