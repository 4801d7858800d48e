#pragma once

#include "platform/desktop/ClipboardSnapshot.h"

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
    };

    // Every data format the clipboard holds (an empty snapshot when nobody owns it); a format its
    // owner refuses is left out. Nothing when the contents can't be read whole: no X display, an owner
    // that doesn't answer within the limits, data beyond the size limits, or not one format read.
    static std::optional<ClipboardSnapshot> readClipboard(const Limits& limits);
};
