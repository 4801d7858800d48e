#pragma once

#include "platform/desktop/ClipboardSnapshot.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// The desktop's clipboard (the one Ctrl+V pastes from). Main thread.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // Every format the clipboard holds now; a format whose data can't be read is left out. Nothing
    // when the contents could not be read whole (an owner that doesn't answer in time, data beyond
    // the size limits): such a copy must not stand in for the user's data. Never holds up the main
    // thread.
    virtual QCoro::Task<std::optional<ClipboardSnapshot>> snapshot() = 0;
    // Replaces the contents with the text alone. Identifies the write, or nothing when the clipboard
    // didn't take it.
    virtual std::optional<quint64> writeText(const QString& text) = 0;
    // The clipboard still holds exactly what that write put there: nobody (this process included)
    // has written to it since.
    virtual bool stillHolds(quint64 write) = 0;
    // An application has asked for the data of that write since it was made (on X11 a paste fetches
    // it from this process).
    virtual bool fetchedSince(quint64 write) = 0;
    // Puts the snapshot's formats back; an empty snapshot leaves the clipboard empty.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
};
