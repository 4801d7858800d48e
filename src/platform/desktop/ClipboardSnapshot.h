#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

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

    // Formats that hold data: MIME types; and the hints, which hold a request about the data. On X11
    // the list also names the selection protocol's own targets (TARGETS, TIMESTAMP, MULTIPLE,
    // SAVE_TARGETS) and X resources (BITMAP), which are no data to keep; and Qt adds its alias for the
    // owner's first image format, kept under its real name.
    static bool keeps(const QString& format)
    {
        return isHint(format) ||
               (format.contains(QLatin1Char('/')) && format != QLatin1String("application/x-qt-image"));
    }
    // A format that carries no data of its own but asks clipboard histories not to keep the data (a
    // password manager's copy): what it says lies in its being offered, so it is kept even empty.
    static bool isHint(const QString& format);
    // The owner asked clipboard histories not to keep these contents (a password manager's copy).
    bool asksNotToBeKept() const
    {
        return std::any_of(formats.cbegin(), formats.cend(), [](const Format& f) { return isHint(f.mimeType); });
    }
    // The formats of an owner's list worth reading, in its order: those kept (see keeps), but of the
    // image formats only one, as an owner offers one picture in every encoding it can write (a Qt
    // application a dozen, most far larger than the picture) and one lossless encoding brings it back:
    // PNG, else the first lossless one listed, else the first listed.
    static QStringList formatsToKeep(const QStringList& formats);
    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;
};
