#pragma once

#include "domain/core/Cancellation.h"
#include "domain/desktop/PasteShortcut.h"
#include "domain/desktop/RunningApplication.h"
#include "platform/desktop/ClipboardSnapshot.h"
#include "platform/desktop/Pasteboard.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

class ApplicationActivation;
class Clock;
class DesktopKeyboard;
class FrontApplicationProbe;
class PermissionProbe;

// Types a finished text into the application that was in front when the recording began, the way a
// user would: brings it forward, puts the text on the clipboard, sends the program's paste key, sees it read the
// text and, if asked, puts the clipboard's earlier contents back. The paste goes through the desktop keyboard the
// hotkey listens on, so the listener knows it for its own. Main thread.
class TextInjector : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TextInjector)
public:
    // How long a target that was asked to come forward has to do so.
    static constexpr std::chrono::milliseconds activationWait{200};
    // Before the keystroke the target is given time to hear of the new clipboard and have what it asks then
    // answered (a terminal drops a paste whose keystroke comes before the answer); one stopped or hung gets the
    // keystroke after `takeInLimit` all the same. How often that is looked at.
    static constexpr std::chrono::milliseconds takeInLimit{3000};
    static constexpr std::chrono::milliseconds takeInPollInterval{5};
    // The earlier contents come back once the target has fetched the text and its reading is over: no request of
    // it for `readingQuiet` (a browser reads again after the page's paste handlers, a terminal twice at once), and
    // no sooner than `restoreDelay` after the paste. Where its fetch can't be seen, once it got past the keystroke
    // and not before `restoreLimit`; after a fetch that comes later than that, the injection has ended and the
    // wait goes on by itself. Contents that ask clipboard histories not to keep them (a password) wait
    // `secretReadingQuiet`, and come back only after a fetch stamped at the keystroke or once the target's window
    // is gone; ordinary ones come back `readingLimit` into the wait even if the target keeps reading (one that
    // polls the clipboard). How often that is looked at.
    static constexpr std::chrono::milliseconds restoreDelay{450};
    static constexpr std::chrono::milliseconds restoreLimit{3000};
    static constexpr std::chrono::milliseconds readingQuiet{1000};
    static constexpr std::chrono::milliseconds secretReadingQuiet{2000};
    static constexpr std::chrono::milliseconds readingLimit{3000};
    static constexpr std::chrono::milliseconds fetchPollInterval{20};
    // How long after the keystroke the target has to read the text before the paste counts as failed (a hung
    // target may still paste later).
    static constexpr std::chrono::milliseconds takeLimit{3000};
    // How long the paste waits for the user to let go of Ctrl, Shift, Alt and Super (a held one would
    // turn Ctrl+V into another shortcut), and how often it looks.
    static constexpr std::chrono::milliseconds modifierReleaseLimit{2000};
    static constexpr std::chrono::milliseconds modifierPollInterval{20};
    // How long a clipboard manager that synchronizes the primary selection onto the clipboard is given to do so
    // before the injection says whether the clipboard changed (parcellite, clipit: within about 0.5 s).
    static constexpr std::chrono::milliseconds selectionSyncWait{1000};

    // An absent facility can't be used: without a keyboard nothing is pasted, without a pasteboard
    // nothing is written, without activation a target that is not in front stays unavailable.
    // `frontApplication`, `permissions` and `clock` must outlive the injector.
    TextInjector(DesktopKeyboard* keyboard, std::unique_ptr<Pasteboard> pasteboard,
                 FrontApplicationProbe* frontApplication, std::unique_ptr<ApplicationActivation> activation,
                 PermissionProbe& permissions, Clock& clock, QObject* parent = nullptr);
    ~TextInjector() override;

    // The application to paste into; nothing pastes into whatever is in front. Kept from one
    // recording start to the next.
    const std::optional<RunningApplication>& targetApplication() const { return m_targetApplication; }
    void setTargetApplication(std::optional<RunningApplication> application);

    // Pastes `text` into the target (an empty text does nothing) and, with `restoreClipboard`, puts
    // the earlier clipboard back once the target has fetched the text (see restoreDelay) unless
    // something else wrote to it meanwhile; a clipboard that could not be read whole is not put back.
    // Ends when that is done, or `restoreLimit` after the paste: the restore then waits on its own.
    // Throws TextInjectionError, or CancellationError when `cancellation` fires before the text is on
    // the clipboard; from then on it runs to its end.
    // A program whose paste key takes the clipboard in its text and the primary selection in its terminal panel is
    // asked which has the focus, and gets that one's key; where it doesn't say, the text goes on both, and the primary
    // selection's earlier contents come back with the clipboard's.
    // A program whose requests can't hold the text whole (Latin-1 alone) gets nothing (`cannotTakeText`). A program
    // that pastes only the primary selection gets the text there and no key, the clipboard untouched; the injection
    // ends `selectionSyncWait` later with `selectionOnly`, or where the clipboard changed meanwhile with
    // `selectionOnlyClipboardSynchronized` when it holds the text alone (a clipboard manager synchronized the two),
    // `selectionOnlyClipboardChanged` otherwise.
    // Right before the keystroke, after every wait, the target (its window, where known) must still be in front (else
    // `targetUnavailable`) and `beforePaste`, when given, must not throw; either failure leaves the text
    // on the clipboard unpasted, and what `beforePaste` threw is thrown. The keystroke is the paste
    // shortcut of the program in front; one that has none gets nothing (`noPasteShortcut`; a nested X server's window
    // `nestedDisplay`), and the text stays on the clipboard. Where another application copied while the paste waited,
    // nothing is pasted and its copy stays (`clipboardChanged`); a clipboard history's copy of the text is the text.
    // The paste succeeds only where the target reads the text (or a history took it over) within `takeLimit` of the
    // keystroke; else the text stays on the clipboard (`notTaken`).
    QCoro::Task<> inject(QString text, bool restoreClipboard, CancellationToken cancellation = {},
                         std::function<void()> beforePaste = {});

    // Reads the clipboard for the next injection's restore, so that its paste need not wait for the
    // reading (a copied picture takes a while); the next injection uses it unless the clipboard has
    // changed since. Ends once read; callers need not wait for it. While an earlier injection's text (or a
    // clipboard history's copy of it) is still on the clipboard with the contents it saved yet to come back,
    // the next injection takes those over instead: that text is nobody's clipboard.
    QCoro::Task<> prepareClipboardRestore();

    // Leaves `text` alone on the clipboard, for a paste by hand; false when the clipboard didn't take it, and
    // after an injection that failed once its text was written where another application has copied since (its
    // copy stays).
    bool copyToClipboard(const QString& text);

private:
    // A reading of the clipboard started ahead of an injection.
    struct PreparedSnapshot
    {
        quint64 change = 0;
        bool done = false;
        std::optional<ClipboardSnapshot> snapshot;
    };

    // The contents an injection's write replaced, which are to come back once its target has fetched it.
    struct Lent
    {
        quint64 write = 0;
        std::optional<RunningApplication> reader;
        ClipboardSnapshot snapshot;
        // When the keystroke went out; nothing before.
        std::optional<std::chrono::nanoseconds> pastedAt;
        // The reader's requests counted so far, and when that count was last seen to grow.
        quint64 requests = 0;
        std::optional<std::chrono::nanoseconds> lastRequestAt;
        // The primary selection's, where the text went there too.
        std::optional<ClipboardSnapshot> selection = std::nullopt;
    };

    // The end of a restore's wait for the target's reading to be over.
    struct QuietWait
    {
        quint64 write = 0;
        // Not before then.
        std::chrono::nanoseconds notBefore{};
        // Ordinary contents come back then, reading or not.
        std::chrono::nanoseconds giveUpAt{};
    };

    // What the paste is to do, decided before the clipboard is touched.
    struct Decision
    {
        // The target, or the application in front where there is none.
        std::optional<RunningApplication> receiver;
        WindowProgram program;
        // The text goes on the primary selection too.
        bool bothSelections = false;
    };
    // The text written for the paste, and the clipboard's earlier contents where they are to come back.
    struct Lending
    {
        quint64 write = 0;
        std::optional<ClipboardSnapshot> snapshot;
    };
    struct Keystroke
    {
        std::optional<RunningApplication> front;
        WindowProgram program;
        std::chrono::nanoseconds pastedAt{};
        // A clipboard history's copy of the text stood for it.
        bool onCopy = false;
    };

    // The steps of an injection: the target comes forward; the key is decided, where the program needs none the text
    // is left on the primary selection; the text is lent to the clipboard; the key goes; the target's read is waited
    // for; the earlier contents are given back.
    QCoro::Task<> bringForward(const std::optional<RunningApplication>& target, CancellationToken cancellation);
    QCoro::Task<Decision> decide(const QString& text, std::optional<RunningApplication> target);
    QCoro::Task<> leaveOnSelection(const QString& text);
    QCoro::Task<Lending> lend(const QString& text, std::optional<RunningApplication> target, Decision decision,
                              bool restoreClipboard, CancellationToken cancellation);
    QCoro::Task<Keystroke> sendKey(const QString& text, std::optional<RunningApplication> target, Decision decision,
                                   quint64 write, std::function<void()> beforePaste);

    // What the clipboard held before the text of an injection whose restore is pending, while that text (or a
    // history's copy of it) is still there; else the prepared reading while the clipboard hasn't changed since
    // it began; else a fresh one.
    QCoro::Task<std::optional<ClipboardSnapshot>> clipboardSnapshot();
    static Pasteboard::PasteEvidence pasteEvidence(const ClipboardSnapshot& snapshot);
    std::optional<RunningApplication> frontApplication() const;
    bool targetIsInFront(const RunningApplication& target) const;
    WindowProgram programOf(const RunningApplication& application) const;
    static bool isTarget(const std::optional<RunningApplication>& front, const RunningApplication& target);
    QCoro::Task<bool> waitForModifierRelease();
    // Until the application has taken in that write (see takeInLimit).
    QCoro::Task<> waitUntilTakenIn(quint64 write, std::optional<RunningApplication> by);
    // How the pasted text reached the target.
    enum class Taking {
        read,
        // A clipboard history took it over, and serves the target out of sight.
        copied,
        missed,
    };
    // Until `reader` has read that write or a history has taken it over, at most `takeLimit` after the keystroke.
    QCoro::Task<Taking> waitUntilTaken(quint64 write, std::optional<RunningApplication> reader,
                                       std::chrono::nanoseconds pastedAt);
    // Puts the snapshot back once `reader` has fetched that write (`copied`: from a history's copy).
    QCoro::Task<> restoreOnceFetched(quint64 write, std::optional<RunningApplication> reader,
                                     ClipboardSnapshot snapshot, std::chrono::nanoseconds pastedAt, bool copied);
    // Counts the reader's requests, noting when they grew.
    void noteRequests(Lent& lent);
    // No request of the reader for the quiet time its contents ask.
    bool readingOver(const Lent& lent) const;
    QuietWait quietWait(quint64 write, std::chrono::nanoseconds notBefore) const;
    // Puts the earlier contents back if that wait is over; true when nothing is left to wait for.
    bool restoreIfQuiet(const QuietWait& wait);
    // The same, looked at again until nothing is left to wait for.
    void restoreWhenQuiet(const QuietWait& wait);
    std::chrono::milliseconds nextLook(const QuietWait& wait);
    Lent* lentFor(quint64 write);
    void restoreNow(quint64 write, const ClipboardSnapshot& snapshot);
    // That write's contents are no longer to come back (put back, or replaced by someone).
    void forgetLent(quint64 write);
    // A failed paste leaves that write's text on the clipboard for a paste by hand: the snapshot is given up.
    void leaveUnpasted(quint64 write);
    // The same once the paste is over, where the clipboard is put back or replaced: the primary selection's earlier
    // contents come back all the same.
    void letGo(quint64 write);

    QPointer<DesktopKeyboard> m_keyboard;
    std::unique_ptr<Pasteboard> m_pasteboard;
    FrontApplicationProbe* m_frontApplication;
    std::unique_ptr<ApplicationActivation> m_activation;
    PermissionProbe& m_permissions;
    Clock& m_clock;
    std::optional<RunningApplication> m_targetApplication;
    std::shared_ptr<PreparedSnapshot> m_prepared;
    // The latest write's, while they are to come back.
    std::optional<Lent> m_lent;
    // The write of the latest injection, when it failed after writing.
    std::optional<quint64> m_unpasted;
};
