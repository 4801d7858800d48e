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

#include <algorithm>

using Code = TextInjectionError::Code;

TextInjector::TextInjector(DesktopKeyboard* keyboard, std::unique_ptr<Pasteboard> pasteboard,
                           FrontApplicationProbe* frontApplication, std::unique_ptr<ApplicationActivation> activation,
                           PermissionProbe& permissions, Clock& clock, QObject* parent)
    : QObject(parent), m_keyboard(keyboard), m_pasteboard(std::move(pasteboard)), m_frontApplication(frontApplication),
      m_activation(std::move(activation)), m_permissions(permissions), m_clock(clock)
{}

TextInjector::~TextInjector() = default;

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
    if (!write) {
        // Taking the clipboard may already have ended its previous owner's hold on the user's
        // contents: what was saved goes back rather than leaving the clipboard empty.
        if (snapshot)
            pasteboard->restore(*snapshot);
        throw TextInjectionError(Code::clipboardWriteFailed);
    }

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
        pasteboard->beforeKeystroke(*write);
    // The text stays on the clipboard for a paste by hand.
    if (!released || !m_keyboard || !m_keyboard->sendPaste(shortcut))
        throw TextInjectionError(Code::cannotPostEvent);

    if (snapshot)
        co_await restoreOnceFetched(*write, front, std::move(*snapshot));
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
    co_await sleepFor(m_clock, restoreDelay, CancellationToken());
    // The target fetches our text when its event loop gets to the keystroke, which a busy one does
    // late: putting the earlier contents back before would paste those. Only the target's fetch counts:
    // a clipboard history fetches every new clipboard at once.
    // A history that takes the clipboard over with a copy of our text serves the target from then on,
    // out of sight: the target has until the limit to fetch it there.
    bool copied = false;
    while (self && !pasteboard->fetchedSince(write, reader)) {
        if (!pasteboard->stillHolds(write)) {
            if (copied || !co_await pasteboard->takenOverByCopy(write, reader) || !self)
                co_return;
            copied = true;
            continue;
        }
        if (m_clock.monotonicNow() >= deadline && copied)
            break;
        if (m_clock.monotonicNow() >= deadline) {
            // A paste may still be pending (a window without a text field never asks): it gets our text
            // rather than the user's earlier contents, which come back after it.
            qCInfo(lcKeyboard) << "the clipboard is restored once the pasted text is fetched";
            pasteboard->whenFetched(write, reader, [self, write, snapshot = std::move(snapshot)] {
                if (!self)
                    return;
                self->m_clock.singleShot(restoreDelay, self, [self, write, snapshot] {
                    if (self && self->m_pasteboard->stillHolds(write))
                        self->m_pasteboard->restore(snapshot);
                });
            });
            co_return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - m_clock.monotonicNow());
        co_await sleepFor(m_clock, std::min(fetchPollInterval, left), CancellationToken());
    }
    // Only while the clipboard still holds our text: a copy made meanwhile (or a later paste's text)
    // stays.
    if (self && pasteboard->stillHolds(write))
        pasteboard->restore(snapshot);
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
    return m_pasteboard && m_pasteboard->writeText(text, false).has_value();
}
