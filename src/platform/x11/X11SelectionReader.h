#pragma once

#include "platform/desktop/ClipboardSnapshot.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

// Reads another application's clipboard (the CLIPBOARD selection) on an X connection and a window of
// its own, so that an owner that is slow, silent or offers huge data costs only the reading thread,
// and only up to the limits. Any thread; each call is independent.
class X11SelectionReader
{
public:
    struct Limits
    {
        // One format's data, from asking for it to its last byte (an owner may encode a picture first).
        std::chrono::milliseconds perFormat{3000};
        // The whole read: the list of formats and every format's data. It runs beside the recognition.
        std::chrono::milliseconds total{5000};
        qint64 formatBytes = qint64(32) << 20;
        qint64 totalBytes = qint64(64) << 20;
        // The owner's list of formats: no application offers more than a few dozen (a Qt application's
        // picture, in every encoding it writes, about thirty). A longer list is refused unread; each name
        // in it costs a request to the X server.
        int listedFormats = 256;
    };

    // Every data format the clipboard holds, and its hints (an empty snapshot when nobody owns it); a
    // format its owner refuses is left out. Nothing when the contents can't be read whole: no X display,
    // an owner that doesn't answer within the limits, a list or data beyond the size limits, or not one
    // format read.
    static std::optional<ClipboardSnapshot> readClipboard(const Limits& limits);
    // The same of the primary selection (what the middle button pastes).
    static std::optional<ClipboardSnapshot> readPrimarySelection(const Limits& limits);

    // What the clipboard's owner offers when that is a text alone: in text formats, beside the hints and the
    // selection protocol's own targets.
    struct TextOffer
    {
        quint32 owner = 0;
        QString text;
    };
    // Nothing when nobody owns the clipboard, when its owner offers anything else, or when the text
    // can't be read within the limits and `maxBytes` of UTF-8.
    static std::optional<TextOffer> readTextOffer(const Limits& limits, qint64 maxBytes);
};
