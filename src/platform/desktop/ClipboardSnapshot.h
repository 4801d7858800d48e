#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What the clipboard held: each of its formats (a MIME type) with the bytes stored for it, in the
// owner's order. The X clipboard holds a single item; no formats is an empty clipboard.
struct ClipboardSnapshot
{
    struct Format
    {
        QString mimeType;
        QByteArray data;

        friend bool operator==(const Format&, const Format&) = default;
    };

    QList<Format> formats;

    bool isEmpty() const { return formats.isEmpty(); }
    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};
