#include "platform/keyboard/TextInjector.h"

#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "domain/desktop/PasteShortcut.h"
#include "platform/desktop/ApplicationActivation.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/keyboard/DesktopKeyboard.h"
#include "platform/keyboard/TextInjectionError.h"

#include <QScopeGuard>

#include <algorithm>
#include <vector>

using Code = TextInjectionError::Code;

TextInjector::TextInjector(DesktopKeyboard* keyboard, std::unique_ptr<Pasteboard> pasteboard,
                           FrontApplicationProbe* frontApplication, std::unique_ptr<ApplicationActivation> activation,
                           PermissionProbe& permissions, Clock& clock, QObject* parent)
    : QObject(parent), m_keyboard(keyboard), m_pasteboard(std::move(pasteboard)), m_frontApplication(frontApplication),
      m_activation(std::move(activation)), m_permissions(permissions), m_clock(clock)
{}

TextInjector::~TextInjector()
{
    // Nothing will put the earlier contents back once we are gone (a clipboard manager keeps what the
    // clipboard holds as the application quits): they come back now, if our text is still there, unless a
    // target may still paste: a busy one gets to the keystroke late, and one still reading gets what the clipboard
    // holds then. Within the limit that can't be ruled out; a password never comes back on that guess.
    if (!m_lent)
        return;
    Lent& lent = *m_lent;
    noteRequests(lent);
    const bool secret = lent.snapshot.asksNotToBeKept();
    const bool fetched = m_pasteboard->fetchedSince(lent.write, lent.reader, pasteEvidence(lent.snapshot));
    const bool pastLimit = lent.pastedAt && m_clock.monotonicNow() - *lent.pastedAt >= restoreLimit;
    if (!lent.pastedAt || (readingOver(lent) && (fetched || (pastLimit && !secret))))
        restoreNow(lent.write, lent.snapshot);
}

Pasteboard::PasteEvidence TextInjector::pasteEvidence(const ClipboardSnapshot& snapshot)
{
    // A password pasted in place of the text can't be taken back: only a fetch known to come at the
    // keystroke counts.
    return snapshot.asksNotToBeKept() ? Pasteboard::PasteEvidence::stamped : Pasteboard::PasteEvidence::likely;
}

void TextInjector::setTargetApplication(std::optional<RunningApplication> application)
{
    m_targetApplication = std::move(application);
}

QCoro::Task<> TextInjector::inject(QString text, bool restoreClipboard, CancellationToken cancellation,
                                   std::function<void()> beforePaste)
{
    m_unpasted.reset();
    if (text.isEmpty())
        co_return;
    if (!m_permissions.probe().accessibilityGranted)
        throw TextInjectionError(Code::accessibilityRequired);
    if (cancellation.isCancelled())
        throw CancellationError();

    // Every wait below may outlive the injector.
    const QPointer<TextInjector> self(this);
    const std::optional<RunningApplication> target = m_targetApplication;
    co_await bringForward(target, cancellation);
    if (!self || cancellation.isCancelled())
        throw CancellationError();
    const Decision decision = co_await decide(text, target);
    if (!self)
        throw CancellationError();
    const Lending lending = co_await lend(text, target, decision, restoreClipboard, cancellation);
    if (!self)
        throw CancellationError();
    // A failed paste leaves the text on the clipboard for a paste by hand: the snapshot is given up.
    auto giveUp = qScopeGuard([self, write = lending.write] {
        if (self)
            self->leaveUnpasted(write);
    });
    const Keystroke keystroke = co_await sendKey(text, target, decision, lending.write, std::move(beforePaste));
    if (!self)
        co_return;
    // A key is no paste: it may do something else there, or nothing. Only the target's reading of the text says it
    // arrived, or a history's copy that serves the target out of sight, where the key stands for the paste.
    const Taking taking =
        keystroke.onCopy ? Taking::copied : co_await waitUntilTaken(lending.write, keystroke.front, keystroke.pastedAt);
    if (!self)
        co_return;
    if (taking == Taking::missed) {
        qCWarning(lcKeyboard) << "the target did not read the pasted text";
        // Its browser process read it as its window got the key: whether anything landed can't be told from here.
        if (readsClipboardAtPasteKey(keystroke.program) && m_pasteboard->readAtKey(lending.write))
            throw TextInjectionError(Code::browserReadOnly);
        throw TextInjectionError(Code::notTaken);
    }
    giveUp.dismiss();
    if (lending.snapshot)
        co_await restoreOnceFetched(lending.write, keystroke.front, *lending.snapshot, keystroke.pastedAt,
                                    taking == Taking::copied);
}

QCoro::Task<> TextInjector::bringForward(const std::optional<RunningApplication>& target,
                                         CancellationToken cancellation)
{
    if (!target)
        co_return;
    const QPointer<TextInjector> self(this);
    if (m_activation && m_activation->isTerminated(*target))
        throw TextInjectionError(Code::targetUnavailable);
    if (targetIsInFront(*target))
        co_return;
    if (!m_activation || !m_activation->activate(*target))
        throw TextInjectionError(Code::targetUnavailable);
    if (!co_await sleepFor(m_clock, activationWait, cancellation) || !self)
        throw CancellationError();
    if (!targetIsInFront(*target))
        throw TextInjectionError(Code::targetUnavailable);
}

QCoro::Task<TextInjector::Decision> TextInjector::decide(const QString& text, std::optional<RunningApplication> target)
{
    // Decided before the clipboard is touched.
    const QPointer<TextInjector> self(this);
    Decision decision;
    decision.receiver = target ? target : frontApplication();
    if (!decision.receiver)
        co_return decision;
    decision.program = programOf(*decision.receiver);
    // Where a key serves both the text and a terminal panel, the program may say which has the focus: the text then
    // gets its own key, and the primary selection (which GTK's text drops its selection for) is left alone.
    if (m_frontApplication && focusedWidgetDecides(decision.program)) {
        decision.program.focusedWidget = co_await m_frontApplication->focusedWidgetOf(*decision.receiver);
        if (!self)
            throw CancellationError();
        static constexpr const char* kinds[] = {"not said", "text", "a terminal"};
        qCInfo(lcKeyboard) << "the focus in the application, as it says:" << kinds[int(decision.program.focusedWidget)];
    }
    const PasteShortcut shortcut = pasteShortcutFor(decision.program);
    decision.bothSelections = pastesBothSelections(shortcut);
    // A program whose requests can't hold the text whole would paste question marks, or nothing: it gets nothing.
    if (!canTake(pastedTextFor(decision.program), text)) {
        qCWarning(lcKeyboard) << "paste not sent: the application can't take the text whole";
        // The caller copies the text for a paste elsewhere: that claim, too, must be later than the current owner's.
        if (m_pasteboard)
            co_await m_pasteboard->prepareWrite();
        throw TextInjectionError(Code::cannotTakeText);
    }
    if (shortcut == PasteShortcut::primarySelection)
        co_await leaveOnSelection(text);
    co_return decision;
}

QCoro::Task<> TextInjector::leaveOnSelection(const QString& text)
{
    // Any key would write a control character or move the cursor there: the text waits on the primary selection for
    // the middle button, the clipboard still the user's.
    qCWarning(lcKeyboard) << "paste not sent: the application pastes only the primary selection";
    const QPointer<TextInjector> self(this);
    Pasteboard* const pasteboard = m_pasteboard.get();
    if (!pasteboard)
        throw TextInjectionError(Code::clipboardWriteFailed);
    const quint64 clipboardBefore = pasteboard->changeCount();
    co_await pasteboard->prepareWrite();
    if (!self)
        throw CancellationError();
    if (!pasteboard->writeSelection(text))
        throw TextInjectionError(Code::clipboardWriteFailed);
    // A clipboard manager that synchronizes the two selections copies the text onto the clipboard: the user is told
    // the clipboard is unchanged only where it still is once it had time to.
    co_await sleepFor(m_clock, selectionSyncWait, CancellationToken());
    if (!self)
        throw CancellationError();
    if (pasteboard->changeCount() == clipboardBefore)
        throw TextInjectionError(Code::selectionOnly);
    // The user is told where their earlier clipboard went: a manager's copy of the text replaced it.
    const bool synchronized = co_await pasteboard->offersOnly(text);
    if (!self)
        throw CancellationError();
    throw TextInjectionError(synchronized ? Code::selectionOnlyClipboardSynchronized
                                          : Code::selectionOnlyClipboardChanged);
}

QCoro::Task<TextInjector::Lending> TextInjector::lend(const QString& text, std::optional<RunningApplication> target,
                                                      Decision decision, bool restoreClipboard,
                                                      CancellationToken cancellation)
{
    const QPointer<TextInjector> self(this);
    Pasteboard* const pasteboard = m_pasteboard.get();
    std::optional<ClipboardSnapshot> snapshot;
    std::optional<ClipboardSnapshot> selectionSnapshot;
    if (!restoreClipboard)
        m_prepared.reset();
    if (restoreClipboard && pasteboard && decision.bothSelections) {
        // Our earlier text is nobody's selection either: what it replaced is.
        if (m_lent && m_lent->selection && pasteboard->selectionHolds(m_lent->write))
            selectionSnapshot = m_lent->selection;
        else
            selectionSnapshot = co_await pasteboard->selectionSnapshot();
        if (!self)
            throw CancellationError();
    }
    if (restoreClipboard && pasteboard) {
        snapshot = co_await clipboardSnapshot();
        if (!self)
            throw CancellationError();
        // Our text then stays: a partial copy put back would replace the user's data.
        if (!snapshot)
            qCWarning(lcKeyboard) << "the clipboard will not be restored: its contents could not be read whole";
        if (cancellation.isCancelled())
            throw CancellationError();
    }
    if (pasteboard) {
        co_await pasteboard->prepareWrite();
        if (!self || cancellation.isCancelled())
            throw CancellationError();
    }
    // An earlier dictation's text on the primary selection is nobody's selection: what it replaced comes back, unless
    // this one takes it over.
    if (pasteboard && !selectionSnapshot && m_lent && m_lent->selection)
        pasteboard->restoreSelection(m_lent->write, *m_lent->selection);
    const std::optional<quint64> write = pasteboard ? pasteboard->writeText(text, snapshot.has_value()) : std::nullopt;
    m_lent.reset();
    if (!write) {
        // Taking the clipboard may already have ended its previous owner's hold on the user's
        // contents: what was saved goes back rather than leaving the clipboard empty.
        if (snapshot)
            pasteboard->restore(*snapshot);
        throw TextInjectionError(Code::clipboardWriteFailed);
    }
    // From here until it comes back, a second injection hands the snapshot on rather than read our text.
    if (snapshot)
        m_lent = Lent{*write, target, *snapshot, std::nullopt, 0, std::nullopt, selectionSnapshot};
    // Without it there, the key would paste whatever the primary selection holds into a terminal panel.
    if (decision.bothSelections && !pasteboard->alsoOnSelection(*write)) {
        qCWarning(lcKeyboard) << "paste not sent: the primary selection did not take the text";
        leaveUnpasted(*write);
        throw TextInjectionError(Code::clipboardWriteFailed);
    }
    co_return Lending{*write, std::move(snapshot)};
}

QCoro::Task<TextInjector::Keystroke> TextInjector::sendKey(const QString& text,
                                                           std::optional<RunningApplication> target, Decision decision,
                                                           quint64 write, std::function<void()> beforePaste)
{
    const QPointer<TextInjector> self(this);
    Pasteboard* const pasteboard = m_pasteboard.get();
    co_await waitUntilTakenIn(write, frontApplication());
    if (!self)
        throw CancellationError();
    const bool released = co_await waitForModifierRelease();
    if (!self)
        throw CancellationError();
    // The keystroke goes to whatever window is in front now: the user may have moved on, or the target
    // gone, while the paste waited.
    Keystroke keystroke;
    PasteShortcut shortcut = PasteShortcut::controlV;
    for (bool lookedForCopy = false;; lookedForCopy = true) {
        if (beforePaste)
            beforePaste();
        keystroke.front = frontApplication();
        const std::optional<RunningApplication>& front = keystroke.front;
        if (target && !isTarget(front, *target)) {
            qCWarning(lcKeyboard) << "paste not sent: the target is no longer in front";
            throw TextInjectionError(Code::targetUnavailable);
        }
        keystroke.program = front ? programOf(*front) : WindowProgram{};
        // What the decision's window said of its focus holds for it still.
        if (front && decision.receiver && front->windowID == decision.receiver->windowID &&
            front->processID == decision.receiver->processID)
            keystroke.program.focusedWidget = decision.program.focusedWidget;
        shortcut = pasteShortcutFor(keystroke.program);
        if (shortcut == PasteShortcut::nestedDisplay) {
            qCWarning(lcKeyboard) << "paste not sent: the window is a nested X server's, which reads no clipboard here";
            throw TextInjectionError(Code::nestedDisplay);
        }
        // Any other key would do something else there (a control character, a scroll, a change of mode).
        if (shortcut == PasteShortcut::none || shortcut == PasteShortcut::primarySelection) {
            qCWarning(lcKeyboard) << "paste not sent: the application in front has no key that pastes the clipboard";
            throw TextInjectionError(Code::noPasteShortcut);
        }
        if (!canTake(pastedTextFor(keystroke.program), text)) {
            qCWarning(lcKeyboard) << "paste not sent: the application in front can't take the text whole";
            throw TextInjectionError(Code::cannotTakeText);
        }
        // Its key pastes the primary selection in some places: what the user selected meanwhile (or what was
        // selected before, where the text never went there) would land in a terminal panel.
        if (pastesBothSelections(shortcut) && !pasteboard->selectionHolds(write)) {
            qCWarning(lcKeyboard) << "paste not sent: the primary selection no longer holds the text";
            throw TextInjectionError(Code::selectionNotHeld);
        }
        // The text stays on the clipboard for a paste by hand.
        if (!released || !m_keyboard)
            throw TextInjectionError(Code::cannotPostEvent);
        pasteboard->beforeKeystroke(write, front, readsClipboardAtPasteKey(keystroke.program));
        // Asked of the server right before the key, with no turn of the event loop between: another application's
        // copy made while the paste waited (a password among them) would be what the key pastes. It is the user's
        // latest clipboard, and stays.
        if (pasteboard->stillHolds(write))
            break;
        // A clipboard history's copy of the text is the text, and serves the paste: it is looked for once, and
        // everything above is checked again, the event loop having turned.
        if (lookedForCopy) {
            qCWarning(lcKeyboard) << "paste not sent: another application copied while the paste waited";
            throw TextInjectionError(Code::clipboardChanged);
        }
        const bool copied = co_await pasteboard->takenOverByCopy(write, front);
        if (!self)
            throw CancellationError();
        if (!copied) {
            qCWarning(lcKeyboard) << "paste not sent: another application copied while the paste waited";
            throw TextInjectionError(Code::clipboardChanged);
        }
        keystroke.onCopy = true;
    }
    if (!m_keyboard->sendPaste(shortcut))
        throw TextInjectionError(Code::cannotPostEvent);
    keystroke.pastedAt = m_clock.monotonicNow();
    if (Lent* lent = lentFor(write)) {
        lent->reader = keystroke.front;
        lent->pastedAt = keystroke.pastedAt;
        // Requests made before count from now: the reader's reading is timed from its latest.
        lent->requests = 0;
        noteRequests(*lent);
    }
    co_return keystroke;
}

QCoro::Task<> TextInjector::prepareClipboardRestore()
{
    if (!m_pasteboard)
        co_return;
    auto prepared = std::make_shared<PreparedSnapshot>();
    prepared->change = m_pasteboard->changeCount();
    m_prepared = prepared;
    // The pasteboard reads off the main thread; what it gives is kept in the shared state, whatever
    // became of the injector meanwhile.
    prepared->snapshot = co_await m_pasteboard->snapshot();
    prepared->done = true;
}

QCoro::Task<std::optional<ClipboardSnapshot>> TextInjector::clipboardSnapshot()
{
    const QPointer<TextInjector> self(this);
    // Our earlier text, or a history's copy of it, is no user's clipboard: what it replaced is.
    if (const std::optional<Lent> lent = m_lent) {
        const bool held =
            m_pasteboard->stillHolds(lent->write) || co_await m_pasteboard->takenOverByCopy(lent->write, lent->reader);
        if (!self)
            co_return std::nullopt;
        if (held) {
            m_prepared.reset();
            co_return lent->snapshot;
        }
    }
    if (const std::shared_ptr<PreparedSnapshot> prepared = std::exchange(m_prepared, nullptr)) {
        const auto unchanged = [&] { return self && m_pasteboard->changeCount() == prepared->change; };
        while (!prepared->done && unchanged())
            co_await sleepFor(m_clock, fetchPollInterval, CancellationToken());
        if (!self)
            co_return std::nullopt;
        if (prepared->done && unchanged())
            co_return std::move(prepared->snapshot);
    }
    co_return co_await m_pasteboard->snapshot();
}

QCoro::Task<TextInjector::Taking> TextInjector::waitUntilTaken(quint64 write, std::optional<RunningApplication> reader,
                                                               std::chrono::nanoseconds pastedAt)
{
    const QPointer<TextInjector> self(this);
    Pasteboard* const pasteboard = m_pasteboard.get();
    const auto deadline = pastedAt + takeLimit;
    while (self) {
        // Looked at as the restore looks, so its reading is timed the same whether or not it waited here first.
        if (Lent* lent = lentFor(write))
            noteRequests(*lent);
        if (pasteboard->takenBy(write, reader))
            co_return Taking::read;
        const auto now = m_clock.monotonicNow();
        // A history's takeover is looked for once it has surely been heard of whole, as the restore does.
        if (now >= pastedAt + restoreDelay && !pasteboard->stillHolds(write)) {
            const bool copied = co_await pasteboard->takenOverByCopy(write, reader);
            if (!self)
                break;
            co_return copied ? Taking::copied : pasteboard->takenBy(write, reader) ? Taking::read : Taking::missed;
        }
        if (now >= deadline)
            co_return Taking::missed;
        auto next = std::min(now + fetchPollInterval, deadline);
        if (const auto early = pastedAt + restoreDelay; early > now)
            next = std::min(next, early);
        co_await sleepFor(m_clock, std::chrono::ceil<std::chrono::milliseconds>(next - now), CancellationToken());
    }
    co_return Taking::missed;
}

QCoro::Task<> TextInjector::restoreOnceFetched(quint64 write, std::optional<RunningApplication> reader,
                                               ClipboardSnapshot snapshot, std::chrono::nanoseconds pastedAt,
                                               bool copied)
{
    // Not cancellable: the earlier contents come back whatever happens to the caller meanwhile.
    const QPointer<TextInjector> self(this);
    Pasteboard* const pasteboard = m_pasteboard.get();
    const auto deadline = pastedAt + restoreLimit;
    // What a password manager copied comes back only on the target's own fetch at the keystroke, or once its
    // window is gone: every other sign below may come before a busy target pastes.
    const bool secret = snapshot.asksNotToBeKept();
    const Pasteboard::PasteEvidence evidence = pasteEvidence(snapshot);
    // The target fetches our text when its event loop gets to the keystroke, which a busy one does
    // late: putting the earlier contents back before would paste those. Only the target's fetch counts:
    // a clipboard history fetches every new clipboard at once.
    // Where its fetch at the keystroke can't be seen (a history that took the clipboard over with a copy
    // of our text serves it from then on; a target that read the text when it heard of it may fetch
    // nothing more; one whose requests can't be told from others'), what can be told is whether it has got past
    // the keystroke: that is asked once.
    struct Handling
    {
        bool asked = false;
        bool tellable = false;
        std::optional<std::chrono::nanoseconds> at;
        std::function<void()> then;
    };
    const auto handling = std::make_shared<Handling>();
    const auto askHandling = [&] {
        if (std::exchange(handling->asked, true))
            return;
        handling->tellable = pasteboard->whenKeystrokeHandled(write, reader, [handling, clock = &m_clock] {
            handling->at = clock->monotonicNow();
            if (const std::function<void()> then = std::exchange(handling->then, nullptr))
                then();
        });
    };
    const auto restoreOnceQuietAfter = [self, write](std::chrono::milliseconds delay) {
        if (self)
            self->restoreWhenQuiet(self->quietWait(write, self->m_clock.monotonicNow() + delay));
    };
    bool lookedAgain = false;
    while (self) {
        if (Lent* lent = lentFor(write))
            noteRequests(*lent);
        // Until then only the target's requests are counted: a history's takeover may not have been heard of whole.
        if (const auto early = pastedAt + restoreDelay - m_clock.monotonicNow(); early > early.zero()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(early);
            co_await sleepFor(m_clock, std::min(fetchPollInterval, wait), CancellationToken());
            continue;
        }
        if (pasteboard->fetchedSince(write, reader, evidence)) {
            // Past the limit the wait goes on by itself, and the injection ends.
            const QuietWait wait = quietWait(write, pastedAt + restoreDelay);
            while (self && !restoreIfQuiet(wait)) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock.monotonicNow());
                if (left <= std::chrono::milliseconds::zero()) {
                    restoreWhenQuiet(wait);
                    co_return;
                }
                co_await sleepFor(m_clock, std::min(nextLook(wait), left), CancellationToken());
            }
            co_return;
        }
        if (!pasteboard->stillHolds(write)) {
            // Looked at once more: a copy found before its notice reached us is no longer counted as standing.
            if (lookedAgain || !co_await pasteboard->takenOverByCopy(write, reader) || !self) {
                if (self)
                    letGo(write);
                co_return;
            }
            copied = true;
            lookedAgain = true;
            continue;
        }
        const bool unseen = copied || pasteboard->fetchedBeforeKeystroke(write, reader) ||
                            pasteboard->fetchedByUnknownSince(write, reader);
        if (!secret && unseen)
            askHandling();
        if (m_clock.monotonicNow() >= deadline) {
            if (secret) {
                qCInfo(lcKeyboard) << "the clipboard, which asks not to be kept, is restored only once the target "
                                      "fetches the pasted text or its window is gone";
                pasteboard->whenFetched(write, reader, evidence, [restoreOnceQuietAfter] {
                    restoreOnceQuietAfter(std::chrono::milliseconds::zero());
                });
                pasteboard->whenWindowGone(write, reader, [self, write, snapshot] {
                    if (self)
                        self->restoreNow(write, snapshot);
                });
                co_return;
            }
            // The history's copy serves a busy target whenever it gets to the keystroke, as long as it stands;
            // a target that read the text before (a viewer whose keys go on to a remote side) has it. Either
            // way the earlier contents come back once the target has got past the keystroke, and no sooner
            // than `restoreDelay` after that: it may fetch right after saying so. Where that can't be told,
            // they come back now, and a target later still pastes them.
            if (unseen) {
                if (!handling->tellable)
                    break;
                if (!handling->at) {
                    qCInfo(lcKeyboard) << "the clipboard is restored once the target has handled the paste";
                    handling->then = [restoreOnceQuietAfter] { restoreOnceQuietAfter(restoreDelay); };
                    co_return;
                }
                restoreWhenQuiet(quietWait(write, *handling->at + restoreDelay));
                co_return;
            }
            // A paste may still be pending (a window without a text field never asks): it gets our text
            // rather than the user's earlier contents, which come back after it.
            qCInfo(lcKeyboard) << "the clipboard is restored once the pasted text is fetched";
            pasteboard->whenFetched(write, reader, evidence, [restoreOnceQuietAfter] {
                restoreOnceQuietAfter(std::chrono::milliseconds::zero());
            });
            co_return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock.monotonicNow());
        co_await sleepFor(m_clock, std::min(fetchPollInterval, left), CancellationToken());
    }
    if (self)
        restoreWhenQuiet(quietWait(write, m_clock.monotonicNow()));
}

void TextInjector::noteRequests(Lent& lent)
{
    const quint64 requests = m_pasteboard->requestsBy(lent.write, lent.reader);
    if (requests == lent.requests)
        return;
    lent.requests = requests;
    lent.lastRequestAt = m_clock.monotonicNow();
}

bool TextInjector::readingOver(const Lent& lent) const
{
    const auto quiet = lent.snapshot.asksNotToBeKept() ? secretReadingQuiet : readingQuiet;
    return !lent.lastRequestAt || m_clock.monotonicNow() - *lent.lastRequestAt >= quiet;
}

TextInjector::QuietWait TextInjector::quietWait(quint64 write, std::chrono::nanoseconds notBefore) const
{
    return {write, notBefore, std::max(notBefore, m_clock.monotonicNow()) + readingLimit};
}

bool TextInjector::restoreIfQuiet(const QuietWait& wait)
{
    Lent* const lent = lentFor(wait.write);
    if (!lent)
        return true;
    if (!m_pasteboard->stillHolds(wait.write)) {
        letGo(wait.write);
        return true;
    }
    noteRequests(*lent);
    const auto now = m_clock.monotonicNow();
    // A password stays away while the target keeps reading: it may be what the next read pastes.
    const bool givenUp = now >= wait.giveUpAt && !lent->snapshot.asksNotToBeKept();
    if (now < wait.notBefore || (!readingOver(*lent) && !givenUp))
        return false;
    if (givenUp && !readingOver(*lent))
        qCInfo(lcKeyboard) << "the target is still reading the clipboard; the earlier contents come back all the same";
    restoreNow(wait.write, ClipboardSnapshot(lent->snapshot));
    return true;
}

void TextInjector::restoreWhenQuiet(const QuietWait& wait)
{
    if (restoreIfQuiet(wait))
        return;
    const QPointer<TextInjector> self(this);
    m_clock.singleShot(nextLook(wait), this, [self, wait] {
        if (self)
            self->restoreWhenQuiet(wait);
    });
}

std::chrono::milliseconds TextInjector::nextLook(const QuietWait& wait)
{
    // The next look, or sooner where the wait ends before it (unless the target asks again meanwhile).
    const auto now = m_clock.monotonicNow();
    auto next = now + fetchPollInterval;
    std::vector<std::chrono::nanoseconds> ends{wait.notBefore, wait.giveUpAt};
    if (const Lent* lent = lentFor(wait.write); lent && lent->lastRequestAt)
        ends.push_back(*lent->lastRequestAt + (lent->snapshot.asksNotToBeKept() ? secretReadingQuiet : readingQuiet));
    for (const std::chrono::nanoseconds end : ends) {
        if (end > now)
            next = std::min(next, end);
    }
    return std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(next - now));
}

TextInjector::Lent* TextInjector::lentFor(quint64 write)
{
    return m_lent && m_lent->write == write ? &*m_lent : nullptr;
}

void TextInjector::restoreNow(quint64 write, const ClipboardSnapshot& snapshot)
{
    // Only while the clipboard still holds our text: a copy made meanwhile (or a later paste's text)
    // stays.
    if (m_pasteboard->stillHolds(write))
        m_pasteboard->restore(snapshot);
    letGo(write);
}

void TextInjector::letGo(quint64 write)
{
    // The primary selection comes back whatever became of the clipboard, unless the user has selected since.
    if (const Lent* lent = lentFor(write); lent && lent->selection)
        m_pasteboard->restoreSelection(write, *lent->selection);
    forgetLent(write);
}

void TextInjector::leaveUnpasted(quint64 write)
{
    forgetLent(write);
    m_unpasted = write;
}

void TextInjector::forgetLent(quint64 write)
{
    if (m_lent && m_lent->write == write)
        m_lent.reset();
}

std::optional<RunningApplication> TextInjector::frontApplication() const
{
    return m_frontApplication ? m_frontApplication->frontmostApplication() : std::nullopt;
}

WindowProgram TextInjector::programOf(const RunningApplication& application) const
{
    return m_frontApplication ? m_frontApplication->programOf(application)
                              : WindowProgram{.windowClass = application.bundleIdentifier};
}

bool TextInjector::targetIsInFront(const RunningApplication& target) const
{
    return isTarget(frontApplication(), target);
}

bool TextInjector::isTarget(const std::optional<RunningApplication>& front, const RunningApplication& target)
{
    if (!front)
        return false;
    // The window the text was meant for, where it is known: another window of the application (another
    // conversation of a messenger) is somewhere else.
    if (target.windowID != 0 && front->windowID != target.windowID)
        return false;
    // The process is the application; without _NET_WM_PID only its window can tell.
    if (target.processID != 0)
        return front->processID == target.processID;
    return front->windowID == target.windowID;
}

QCoro::Task<> TextInjector::waitUntilTakenIn(quint64 write, std::optional<RunningApplication> by)
{
    const QPointer<TextInjector> self(this);
    const auto takenIn = std::make_shared<bool>(false);
    if (!m_pasteboard || !m_pasteboard->whenTakenIn(write, by, [takenIn] { *takenIn = true; }))
        co_return;
    const auto deadline = m_clock.monotonicNow() + takeInLimit;
    while (self && !*takenIn && m_pasteboard->stillHolds(write)) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock.monotonicNow());
        if (left <= std::chrono::milliseconds::zero()) {
            qCInfo(lcKeyboard) << "the target has not taken in the new clipboard; pasting all the same";
            co_return;
        }
        co_await sleepFor(m_clock, std::min(takeInPollInterval, left), CancellationToken());
    }
}

QCoro::Task<bool> TextInjector::waitForModifierRelease()
{
    const QPointer<TextInjector> self(this);
    const auto deadline = m_clock.monotonicNow() + modifierReleaseLimit;
    while (m_keyboard && m_keyboard->modifiersHeld()) {
        if (m_clock.monotonicNow() >= deadline) {
            qCWarning(lcKeyboard) << "paste not sent: a modifier key is still held";
            co_return false;
        }
        co_await sleepFor(m_clock, modifierPollInterval, CancellationToken());
        if (!self)
            co_return false;
    }
    co_return true;
}

bool TextInjector::copyToClipboard(const QString& text)
{
    m_lent.reset();
    if (!m_pasteboard)
        return false;
    // After a failed paste: where another application copied since its text was written, that copy is the user's
    // latest clipboard.
    if (const std::optional<quint64> unpasted = std::exchange(m_unpasted, std::nullopt);
        unpasted && !m_pasteboard->stillHolds(*unpasted)) {
        qCInfo(lcKeyboard) << "the text is not copied: another application copied since it was written";
        return false;
    }
    return m_pasteboard->writeText(text, false).has_value();
}
