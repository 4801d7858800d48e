#pragma once

#include "platform/desktop/Pasteboard.h"

#include <algorithm>

// A clipboard held in memory. Every write, by the code under test (writeText, restore) or by "the
// user" (userCopies), makes a new generation; a write is still held while its generation is current.
class FakePasteboard : public Pasteboard
{
public:
    ClipboardSnapshot contents;
    bool writeSucceeds = true;
    int snapshots = 0;
    int writes = 0;
    int restores = 0;
    // How many paste keystrokes were announced.
    int keystrokes = 0;
    // Whether the latest writeText lent the text (the earlier contents to come back).
    bool lastWriteLent = false;
    // Whether the latest keystroke was announced as going to an application that reads the clipboard at its key.
    bool lastKeystrokeReadAtKey = false;

    // The snapshot comes back incomplete (an owner that didn't answer, data too large).
    bool snapshotIncomplete = false;
    // Whether it can be told that the target has handled its keystroke (on X11, a window that takes pings).
    bool tellsKeystrokeHandled = true;
    // Whether it can be told that the target has taken in a new clipboard (on X11 too, a window that takes pings).
    bool tellsTakenIn = false;
    // The primary selection, which the middle button pastes.
    std::optional<QString> selection;
    bool selectionWriteSucceeds = true;
    // Sees the last contents, for a test whose pasteboard goes with its owner.
    std::function<void(const FakePasteboard&)> whenDestroyed;

    ~FakePasteboard() override
    {
        if (whenDestroyed)
            whenDestroyed(*this);
    }

    QCoro::Task<std::optional<ClipboardSnapshot>> snapshot() override
    {
        ++snapshots;
        if (snapshotIncomplete)
            co_return std::nullopt;
        co_return contents;
    }
    quint64 changeCount() override { return m_generation; }
    std::optional<quint64> writeText(const QString& text, bool lent) override
    {
        ++writes;
        // As a clipboard that was cleared and then refused the text.
        contents = {};
        newGeneration();
        if (!writeSucceeds)
            return std::nullopt;
        contents = textContents(text);
        lastWriteLent = lent;
        return m_generation;
    }
    bool stillHolds(quint64 write) override
    {
        return write == m_generation ||
               (m_copySeen && m_copyOf && *m_copyOf == write && m_copyGeneration == m_generation);
    }
    // A clipboard history took the latest write over (historyTakesOver): a copy of it.
    QCoro::Task<bool> takenOverByCopy(quint64 write, std::optional<RunningApplication>) override
    {
        m_copySeen = m_copyOf && *m_copyOf == write && m_copyGeneration == m_generation;
        co_return m_copySeen;
    }
    bool whenTakenIn(quint64 write, const std::optional<RunningApplication>&, std::function<void()> then) override
    {
        if (!tellsTakenIn)
            return false;
        m_waitingForTakeIn = {write, std::move(then)};
        return true;
    }
    // The target's fetches, and anyone's where no application is named.
    quint64 requestsBy(quint64 write, const std::optional<RunningApplication>& by) override
    {
        // A history's copy serves the requests that come after its takeover, out of sight.
        const bool counted = write == m_generation || (m_copyOf && *m_copyOf == write);
        return counted ? m_targetRequests + m_unknownRequests + (by ? 0 : m_historyRequests) : 0;
    }
    // Fetches before the keystroke were no paste.
    void beforeKeystroke(quint64 write, const std::optional<RunningApplication>&, bool readsAtKey) override
    {
        if (!stillHolds(write))
            return;
        ++keystrokes;
        lastKeystrokeReadAtKey = readsAtKey;
        m_keystrokeWrite = write;
        m_targetFetchedEarly = m_targetFetched;
        m_targetFetched = false;
        m_targetFetchedStamped = false;
        m_historyFetched = false;
        m_unknownFetched = false;
    }
    // A history's reading carries no time of a keystroke.
    bool fetchedSince(quint64 write, const std::optional<RunningApplication>& by, PasteEvidence evidence) override
    {
        if (evidence == PasteEvidence::stamped)
            return stillHolds(write) && m_targetFetchedStamped;
        return stillHolds(write) && (m_targetFetched || (m_historyFetched && !by));
    }
    bool fetchedBeforeKeystroke(quint64 write, const std::optional<RunningApplication>&) override
    {
        return stillHolds(write) && m_targetFetchedEarly;
    }
    bool fetchedByUnknownSince(quint64 write, const std::optional<RunningApplication>&) override
    {
        return stillHolds(write) && m_unknownFetched;
    }
    // What reached the target, the clipboard holding it or not by now.
    bool takenBy(quint64 write, const std::optional<RunningApplication>&) override { return write == m_takenWrite; }
    bool readAtKey(quint64 write) override { return m_readAtKey && m_keystrokeWrite == write; }
    // At once: the injector only arms a timer.
    void whenFetched(quint64 write, const std::optional<RunningApplication>&, PasteEvidence evidence,
                     std::function<void()> then) override
    {
        m_waiting = {write, std::move(then)};
        m_waitingEvidence = evidence;
    }
    bool whenKeystrokeHandled(quint64 write, const std::optional<RunningApplication>&,
                              std::function<void()> then) override
    {
        if (!tellsKeystrokeHandled)
            return false;
        m_waitingForHandling = {write, std::move(then)};
        return true;
    }
    // Where a window is known, its end can be told.
    bool whenWindowGone(quint64 write, const std::optional<RunningApplication>& by, std::function<void()> then) override
    {
        if (!by)
            return false;
        m_waitingForEnd = {write, std::move(then)};
        return true;
    }
    bool writeSelection(const QString& text) override
    {
        if (!selectionWriteSucceeds)
            return false;
        selection = text;
        return true;
    }
    QCoro::Task<bool> offersOnly(QString text) override { co_return contents == textContents(text); }
    // The latest write's text goes on the primary selection too.
    bool alsoOnSelection(quint64 write) override
    {
        if (!selectionWriteSucceeds || write != m_generation || contents.formats.isEmpty())
            return false;
        selection = QString::fromUtf8(contents.formats.first().data);
        m_selectionWrite = write;
        m_selectionText = *selection;
        return true;
    }
    bool selectionHolds(quint64 write) override
    {
        return m_selectionWrite && *m_selectionWrite == write && selection == m_selectionText;
    }
    QCoro::Task<std::optional<ClipboardSnapshot>> selectionSnapshot() override
    {
        co_return selection ? textContents(*selection) : ClipboardSnapshot();
    }
    void restoreSelection(quint64 write, const ClipboardSnapshot& snapshot) override
    {
        if (!selectionHolds(write))
            return;
        selection = snapshot.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(snapshot.formats.first().data));
        m_selectionWrite.reset();
    }
    void restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        contents = snapshot;
        newGeneration();
    }

    // The application pasted into pastes what the clipboard holds now; its request carries the time of the
    // keystroke, or none.
    void targetFetches(bool stamped = true)
    {
        ++m_targetRequests;
        m_targetFetched = true;
        // From a history's copy where one stands, as fetchedSince has it.
        m_takenWrite = m_copySeen && m_copyOf && m_copyGeneration == m_generation ? *m_copyOf : m_generation;
        m_targetFetchedStamped = m_targetFetchedStamped || stamped;
        if (m_waiting.second && stillHolds(m_waiting.first) && (stamped || m_waitingEvidence == PasteEvidence::likely))
            std::exchange(m_waiting, {}).second();
    }
    // The target, announced as reading at its key, does so: no paste.
    void targetReadsAtKey()
    {
        ++m_targetRequests;
        m_readAtKey = true;
    }
    // The target asks for the clipboard's formats: a request, no fetch.
    void targetAsksForFormats() { ++m_targetRequests; }
    // Someone whose application can't be told fetches the text.
    void unknownFetches()
    {
        ++m_unknownRequests;
        m_unknownFetched = true;
        if (m_keystrokeWrite == m_generation)
            m_takenWrite = m_generation;
    }
    // The target hears of the new clipboard, and what it asked is answered.
    void targetTakesIn()
    {
        if (m_waitingForTakeIn.second && stillHolds(m_waitingForTakeIn.first))
            std::exchange(m_waitingForTakeIn, {}).second();
    }
    // The target's window closes.
    void targetWindowCloses()
    {
        if (m_waitingForEnd.second && stillHolds(m_waitingForEnd.first))
            std::exchange(m_waitingForEnd, {}).second();
    }
    // The target's event loop gets past the paste keystroke (it may have fetched out of sight meanwhile).
    void targetHandlesKeystroke()
    {
        if (m_waitingForHandling.second && stillHolds(m_waitingForHandling.first))
            std::exchange(m_waitingForHandling, {}).second();
    }
    // A clipboard history reads the clipboard: an application other than the target.
    void historyFetches()
    {
        ++m_historyRequests;
        m_historyFetched = true;
    }

    // A clipboard history takes the clipboard over with a copy of the text we wrote; the target's later
    // fetch, from the history, is out of sight.
    void historyTakesOver()
    {
        m_copyOf = m_generation;
        m_copySeen = false;
        m_copyGeneration = ++m_generation;
    }

    // The user selects text somewhere: the primary selection is theirs.
    void userSelects(const QString& text)
    {
        selection = text;
        m_selectionWrite.reset();
    }

    void userCopies(const ClipboardSnapshot& copied)
    {
        contents = copied;
        newGeneration();
    }

    static ClipboardSnapshot textContents(const QString& text)
    {
        return {{{QStringLiteral("text/plain"), text.toUtf8()}}};
    }

private:
    void newGeneration()
    {
        ++m_generation;
        m_targetRequests = 0;
        m_historyRequests = 0;
        m_unknownRequests = 0;
        m_unknownFetched = false;
        m_waitingForTakeIn = {};
        m_targetFetched = false;
        m_targetFetchedStamped = false;
        m_targetFetchedEarly = false;
        m_historyFetched = false;
        m_readAtKey = false;
        m_waiting = {};
        m_waitingForHandling = {};
        m_waitingForEnd = {};
    }

    quint64 m_generation = 0;
    std::optional<quint64> m_selectionWrite;
    QString m_selectionText;
    std::optional<quint64> m_takenWrite;
    std::optional<quint64> m_keystrokeWrite;
    std::optional<quint64> m_copyOf;
    quint64 m_copyGeneration = 0;
    bool m_copySeen = false;
    bool m_targetFetched = false;
    bool m_targetFetchedStamped = false;
    bool m_targetFetchedEarly = false;
    bool m_historyFetched = false;
    bool m_unknownFetched = false;
    bool m_readAtKey = false;
    quint64 m_targetRequests = 0;
    quint64 m_historyRequests = 0;
    quint64 m_unknownRequests = 0;
    std::pair<quint64, std::function<void()>> m_waitingForTakeIn;
    std::pair<quint64, std::function<void()>> m_waiting;
    std::pair<quint64, std::function<void()>> m_waitingForHandling;
    std::pair<quint64, std::function<void()>> m_waitingForEnd;
    PasteEvidence m_waitingEvidence = PasteEvidence::likely;
};
