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
    // target that has not fetched it yet may still paste: a busy one gets to the keystroke late, and would
    // paste them instead. Within the limit that can't be ruled out; a password never comes back on that guess.
    if (!m_lent)
        return;
    const Lent& lent = *m_lent;
    const bool secret = lent.snapshot.asksNotToBeKept();
    const bool fetched = m_pasteboard->fetchedSince(lent.write, lent.reader, pasteEvidence(lent.snapshot));
    const bool pastLimit = lent.pastedAt && m_clock.monotonicNow() - *lent.pastedAt >= restoreLimit;
    const bool pasting = lent.pastingUntil && m_clock.monotonicNow() < *lent.pastingUntil;
    if (!lent.pastedAt || (!pasting && (fetched || (pastLimit && !secret))))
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
    if (text.isEmpty())
        co_return;
    if (!m_permissions.probe().accessibilityGranted)
        throw TextInjectionError(Code::accessibilityRequired);
    if (cancellation.isCancelled())
        throw CancellationError();

    // Every wait below may outlive the injector.
    const QPointer<TextInjector> self(this);
    const std::optional<RunningApplication> target = m_targetApplication;
    if (target) {
        if (m_activation && m_activation->isTerminated(*target))
            throw TextInjectionError(Code::targetUnavailable);
        if (!targetIsInFront(*target)) {
            if (!m_activation || !m_activation->activate(*target))
                throw TextInjectionError(Code::targetUnavailable);
            if (!co_await sleepFor(m_clock, activationWait, cancellation) || !self)
                throw CancellationError();
            if (!targetIsInFront(*target))
                throw TextInjectionError(Code::targetUnavailable);
        }
    }
    if (cancellation.isCancelled())
        throw CancellationError();

    Pasteboard* const pasteboard = m_pasteboard.get();
    std::optional<ClipboardSnapshot> snapshot;
    if (!restoreClipboard)
        m_prepared.reset();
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
        m_lent = Lent{*write, target, *snapshot, std::nullopt, std::nullopt};
    // A failed paste leaves the text on the clipboard for a paste by hand: the snapshot is given up.
    auto giveUp = qScopeGuard([self, write = *write] {
        if (self)
            self->forgetLent(write);
    });

    const bool released = co_await waitForModifierRelease();
    if (!self)
        throw CancellationError();
    // The keystroke goes to whatever window is in front now: the user may have moved on, or the target
    // gone, while the paste waited.
    if (beforePaste)
        beforePaste();
    const std::optional<RunningApplication> front = frontApplication();
    if (target && !isTarget(front, *target)) {
        qCWarning(lcKeyboard) << "paste not sent: the target is no longer in front";
        throw TextInjectionError(Code::targetUnavailable);
    }
    const PasteShortcut shortcut = pasteShortcutForWindowClass(front ? front->bundleIdentifier : QString());
    if (released && m_keyboard)
        pasteboard->beforeKeystroke(*write, front);
    // The text stays on the clipboard for a paste by hand.
    if (!released || !m_keyboard || !m_keyboard->sendPaste(shortcut))
        throw TextInjectionError(Code::cannotPostEvent);
    giveUp.dismiss();

    if (snapshot) {
        if (m_lent && m_lent->write == *write) {
            m_lent->reader = front;
            m_lent->pastedAt = m_clock.monotonicNow();
        }
        co_await restoreOnceFetched(*write, front, std::move(*snapshot));
    }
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

QCoro::Task<> TextInjector::restoreOnceFetched(quint64 write, std::optional<RunningApplication> reader,
                                               ClipboardSnapshot snapshot)
{
    // Not cancellable: the earlier contents come back whatever happens to the caller meanwhile.
    const QPointer<TextInjector> self(this);
    Pasteboard* const pasteboard = m_pasteboard.get();
    const auto deadline = m_clock.monotonicNow() + restoreLimit;
    // What a password manager copied comes back only on the target's own fetch at the keystroke, or once its
    // window is gone: every other sign below may come before a busy target pastes.
    const bool secret = snapshot.asksNotToBeKept();
    const Pasteboard::PasteEvidence evidence = pasteEvidence(snapshot);
    co_await sleepFor(m_clock, restoreDelay, CancellationToken());
    // The target fetches our text when its event loop gets to the keystroke, which a busy one does
    // late: putting the earlier contents back before would paste those. Only the target's fetch counts:
    // a clipboard history fetches every new clipboard at once.
    // Where its fetch at the keystroke can't be seen (a history that took the clipboard over with a copy
    // of our text serves it from then on; a target that read the text when it heard of it may fetch
    // nothing more), what can be told is whether it has got past the keystroke: that is asked once.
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
    bool copied = false;
    while (self && !pasteboard->fetchedSince(write, reader, evidence)) {
        if (!pasteboard->stillHolds(write)) {
            if (copied || !co_await pasteboard->takenOverByCopy(write, reader) || !self) {
                if (self)
                    forgetLent(write);
                co_return;
            }
            copied = true;
            continue;
        }
        const bool readBefore = pasteboard->fetchedBeforeKeystroke(write, reader);
        if (!secret && (copied || readBefore))
            askHandling();
        if (m_clock.monotonicNow() >= deadline) {
            if (secret) {
                qCInfo(lcKeyboard) << "the clipboard, which asks not to be kept, is restored only once the target "
                                      "fetches the pasted text or its window is gone";
                pasteboard->whenFetched(write, reader, evidence, [self, write, snapshot] {
                    if (self)
                        self->restoreAfterDelay(write, snapshot, restoreDelay);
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
            if (copied || readBefore) {
                if (!handling->tellable)
                    break;
                if (!handling->at) {
                    qCInfo(lcKeyboard) << "the clipboard is restored once the target has handled the paste";
                    handling->then = [self, write, snapshot] {
                        if (self)
                            self->restoreAfterDelay(write, snapshot, restoreDelay);
                    };
                    co_return;
                }
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*handling->at + restoreDelay - m_clock.monotonicNow());
                if (left <= std::chrono::milliseconds::zero())
                    break;
                restoreAfterDelay(write, std::move(snapshot), left);
                co_return;
            }
            // A paste may still be pending (a window without a text field never asks): it gets our text
            // rather than the user's earlier contents, which come back after it.
            qCInfo(lcKeyboard) << "the clipboard is restored once the pasted text is fetched";
            pasteboard->whenFetched(write, reader, evidence, [self, write, snapshot] {
                if (self)
                    self->restoreAfterDelay(write, snapshot, restoreDelay);
            });
            co_return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock.monotonicNow());
        co_await sleepFor(m_clock, std::min(fetchPollInterval, left), CancellationToken());
    }
    if (!self)
        co_return;
    // A fetch that carries no time is a browser's: its page is still at the paste a while after it, and drops the
    // paste when it hears meanwhile that the clipboard has a new owner.
    if (pasteboard->fetchedSince(write, reader, evidence) &&
        !pasteboard->fetchedSince(write, reader, Pasteboard::PasteEvidence::stamped)) {
        if (m_lent && m_lent->write == write)
            m_lent->pastingUntil = m_clock.monotonicNow() + restoreDelay;
        if (m_clock.monotonicNow() + restoreDelay > deadline) {
            restoreAfterDelay(write, std::move(snapshot), restoreDelay);
            co_return;
        }
        co_await sleepFor(m_clock, restoreDelay, CancellationToken());
        if (!self)
            co_return;
    }
    restoreNow(write, snapshot);
}

void TextInjector::restoreAfterDelay(quint64 write, ClipboardSnapshot snapshot, std::chrono::milliseconds delay)
{
    const QPointer<TextInjector> self(this);
    m_clock.singleShot(delay, this, [self, write, snapshot = std::move(snapshot)] {
        if (self)
            self->restoreNow(write, snapshot);
    });
}

void TextInjector::restoreNow(quint64 write, const ClipboardSnapshot& snapshot)
{
    // Only while the clipboard still holds our text: a copy made meanwhile (or a later paste's text)
    // stays.
    if (m_pasteboard->stillHolds(write))
        m_pasteboard->restore(snapshot);
    forgetLent(write);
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
    return m_pasteboard && m_pasteboard->writeText(text, false).has_value();
}
