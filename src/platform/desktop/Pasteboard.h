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
    // Makes the next write's claim later than the clipboard's current owner's: a Qt owner ignores the loss of a
    // clipboard claimed in the millisecond of its own claim, and would never hear of the text (a viewer would not pass
    // it on, a history would not take it over). Ends soon, whatever happens.
    virtual QCoro::Task<> prepareWrite() { co_return; }
    // Replaces the contents with the text alone; `lent` when the earlier contents are to come back, which
    // asks clipboard histories not to keep the text. Identifies the write, or nothing when the clipboard
    // didn't take it.
    virtual std::optional<quint64> writeText(const QString& text, bool lent) = 0;
    // The clipboard still holds exactly what that write put there: nobody (this process included)
    // has written to it since, or only a copy of it that still stands (see takenOverByCopy).
    virtual bool stillHolds(quint64 write) = 0;
    // Another application has taken the clipboard over with a copy of that write, as a clipboard history
    // that keeps what it reads alive does: its owner offers exactly that write's text and nothing else,
    // and is neither this process nor the application `by` (where a user would copy the text just
    // pasted). From then on stillHolds(write) holds while that owner keeps it unchanged, and
    // fetchedSince says what was fetched from this process before. False while this process holds it.
    virtual QCoro::Task<bool> takenOverByCopy(quint64 write, std::optional<RunningApplication> by) = 0;
    // Calls `then` on a later turn of the event loop once the application has heard of that write and what it asked
    // of it meanwhile has been answered: on X11 its window answers a ping sent after the write, after the events
    // the server queued for it before, and the requests that reached this process by then are served. A terminal
    // that asks for the formats of every new clipboard drops a paste whose keystroke comes before their answer.
    // Never once the clipboard no longer holds the write. False, with nothing called, where that can't be told (no
    // window known, or one that takes no pings).
    virtual bool whenTakenIn(quint64 write, const std::optional<RunningApplication>& by,
                             std::function<void()> then) = 0;
    // How many requests the application has made for that write since it was made, for its formats or its data,
    // whatever time they carry; a request whose application can't be told counts for any. A target's reading of
    // one paste may take several (a browser reads again after the page's paste handlers), and a later one gets
    // whatever the clipboard holds then.
    virtual quint64 requestsBy(quint64 write, const std::optional<RunningApplication>& by) = 0;
    // The paste keystroke for that write goes out right after this call, to the application `by`: from then on
    // only fetches made after it count. An application that reads every new clipboard itself (remote-desktop and
    // virtual machine viewers do) fetches the write when it hears of it, before it gets to the keystroke. A browser
    // reads it as its window gets the keystroke, and again when the page gets to the paste, late where it is busy:
    // the application's first request after the keystroke that carries no time is taken for such a reading.
    // `readsAtKey`: the application is known to read so whether or not it pastes (Chromium's browser process, with
    // the focus on no field): that reading is then no sign that the text reached it (see takenBy).
    virtual void beforeKeystroke(quint64 write, const std::optional<RunningApplication>& by, bool readsAtKey) = 0;
    // Which of the application's requests for a write's data count as its paste.
    enum class PasteEvidence {
        // Any made after the keystroke was announced, one that carries no time included.
        likely,
        // Only one stamped at or after the keystroke: a request that carries no time may have been made when
        // the application heard of the new clipboard, long before a busy one gets to the keystroke.
        stamped,
    };
    // The application has asked for the data of that write since it was made (on X11 a paste fetches
    // it from this process), and after its keystroke once that was announced. Others' requests don't
    // count: a clipboard history reads every new clipboard at once. Without an application, anyone's
    // does.
    virtual bool fetchedSince(quint64 write, const std::optional<RunningApplication>& by, PasteEvidence evidence) = 0;
    // The application asked for the data of that write only before its keystroke was announced (it read the
    // new clipboard when it heard of it), or after it only once with a request that carries no time (a browser's
    // reading as its window got the keystroke), while the clipboard still holds the write.
    virtual bool fetchedBeforeKeystroke(quint64 write, const std::optional<RunningApplication>& by) = 0;
    // Someone whose application can't be told (its window says nothing of its process, nor does the server) has
    // asked for the data of that write after its keystroke, while the clipboard still holds it: it may have been
    // the application's paste.
    virtual bool fetchedByUnknownSince(quint64 write, const std::optional<RunningApplication>& by) = 0;
    // The application has read the data of that write since it was made, before its keystroke or after, or someone
    // whose application can't be told has after the keystroke was announced: the text reached it, whatever the
    // clipboard holds now. A process that reads the clipboard on the application's behalf (Wine's desktop process for
    // a Windows program, GNUstep's pasteboard server for a GNUstep window) counts as the application; a request refused
    // (for a format that can't hold the text whole) is no read, nor is the reading at the key of an application
    // announced to read so whether or not it pastes.
    virtual bool takenBy(quint64 write, const std::optional<RunningApplication>& by) = 0;
    // The application announced as reading at its key (beforeKeystroke) made that reading of that write.
    virtual bool readAtKey(quint64 write) = 0;
    // Calls `then` on a later turn of the event loop once the application fetches the data of that
    // write, and never once the clipboard no longer holds it. Replaces the wait asked for before.
    virtual void whenFetched(quint64 write, const std::optional<RunningApplication>& by, PasteEvidence evidence,
                             std::function<void()> then) = 0;
    // Calls `then` on a later turn of the event loop once the application has handled what was sent to it
    // before this call, its paste keystroke among it (on X11 its window answers a ping), or once its window is
    // gone; never once the clipboard no longer holds that write. False, with nothing called, where that can't
    // be told: no window known, or one that takes no pings. Replaces the wait asked for before.
    virtual bool whenKeystrokeHandled(quint64 write, const std::optional<RunningApplication>& by,
                                      std::function<void()> then) = 0;
    // Calls `then` on a later turn of the event loop once the application's window is gone, and never once the
    // clipboard no longer holds that write. False, with nothing called, where that can't be told. Replaces the
    // wait for the keystroke's handling.
    virtual bool whenWindowGone(quint64 write, const std::optional<RunningApplication>& by,
                                std::function<void()> then) = 0;
    // Puts the text on the primary selection (what the middle button pastes), leaving the clipboard alone; false
    // where there is none or it didn't take the text.
    virtual bool writeSelection(const QString& text) = 0;
    // Another application's clipboard offers exactly that text and nothing else beside hints, as a clipboard manager's
    // copy of the primary selection does.
    virtual QCoro::Task<bool> offersOnly(QString text) = 0;
    // Puts that write's text on the primary selection too, for a key that pastes the clipboard in one place and the
    // primary selection in another (Shift+Insert in an editor's text and in its terminal panel): the application's
    // reads of either count as its reads of the write. False where there is none or it didn't take the text.
    virtual bool alsoOnSelection(quint64 write) = 0;
    // The primary selection still holds what alsoOnSelection put there for that write.
    virtual bool selectionHolds(quint64 write) = 0;
    // The primary selection's contents, as snapshot() reads the clipboard's.
    virtual QCoro::Task<std::optional<ClipboardSnapshot>> selectionSnapshot() = 0;
    // Puts the snapshot back on the primary selection while it still holds that write's text (else someone has
    // selected since, and that stays); an empty snapshot leaves it to nobody.
    virtual void restoreSelection(quint64 write, const ClipboardSnapshot& snapshot) = 0;
    // Puts the snapshot's formats back; an empty snapshot leaves the clipboard empty.
    virtual void restore(const ClipboardSnapshot& snapshot) = 0;
};
