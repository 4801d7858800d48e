#pragma once

#include "domain/desktop/RunningApplication.h"
#include "platform/desktop/ClipboardSnapshot.h"

#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

// The desktop's clipboard (the one Ctrl+V pastes from). Main thread.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // Every format the clipboard holds now; a format whose data can't be read is left out, and of one
    // picture offered in several image formats one is kept. Nothing when the contents could not be read
    // whole (an owner that doesn't answer in time, data beyond the size limits): such a copy must not
    // stand in for the user's data. Never holds up the main thread.
    virtual QCoro::Task<std::optional<ClipboardSnapshot>> snapshot() = 0;
    // Counts the changes of the clipboard's contents, this process's own writes included: while it
    // stays the same, a snapshot taken meanwhile still holds.
    virtual quint64 changeCount() = 0;
    // Replaces the contents with the text alone; `lent` when the earlier contents are to come back, which
    // asks clipboard histories not to keep the text. Identifies the write, or nothing when the clipboard
    // didn't take it.
    virtual std::optional<quint64> writeText(const QString& text, bool lent) = 0;
    // The clipboard still holds exactly what that write put there: nobody (this process included)
    // has written to it since.
    virtual bool stillHolds(quint64 write) = 0;
    // The application has asked for the data of that write since it was made (on X11 a paste fetches
    // it from this process). Others' requests don't count: a clipboard history reads every new
    // clipboard at once. Without an application, anyone's does.
    virtual bool fetchedSince(quint64 write, const std::optional<RunningApplication>& by) = 0;
    // Calls `then` on a later turn of the event loop once the application fetches the data of that
    // write, and never once the clipboard no longer holds it. Replaces the wait asked for before.
    virtual void whenFetched(quint64 write, const std::optional<RunningApplication>& by,
                             std::function<void()> then) = 0;
    // Puts the snapshot's formats back; an empty snapshot leaves the clipboard empty.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
};
