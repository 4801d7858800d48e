#pragma once

#include <QString>

// The chat window to read and to reply into.
struct ChatWindowTarget
{
    qint32 processID = 0;
    quint32 windowID = 0;
    QString applicationName;
    QString windowTitle;

    friend bool operator==(const ChatWindowTarget&, const ChatWindowTarget&) = default;
};
