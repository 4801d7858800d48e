#pragma once

#include "platform/desktop/Pasteboard.h"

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

    // The snapshot comes back incomplete (an owner that didn't answer, data too large).
    bool snapshotIncomplete = false;

    QCoro::Task<std::optional<ClipboardSnapshot>> snapshot() override
    {
        ++snapshots;
        if (snapshotIncomplete)
            co_return std::nullopt;
        co_return contents;
    }
    std::optional<quint64> writeText(const QString& text) override
    {
        ++writes;
        // As a clipboard that was cleared and then refused the text.
        contents = {};
        ++m_generation;
        m_fetched = false;
        if (!writeSucceeds)
            return std::nullopt;
        contents = textContents(text);
        return m_generation;
    }
    bool stillHolds(quint64 write) override { return write == m_generation; }
    bool fetchedSince(quint64 write) override { return stillHolds(write) && m_fetched; }
    void restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        contents = snapshot;
        ++m_generation;
        m_fetched = false;
    }

    // An application pastes what the clipboard holds now.
    void targetFetches() { m_fetched = true; }

    void userCopies(const ClipboardSnapshot& copied)
    {
        contents = copied;
        ++m_generation;
        m_fetched = false;
    }

    static ClipboardSnapshot textContents(const QString& text)
    {
        return {{{QStringLiteral("text/plain"), text.toUtf8()}}};
    }

private:
    quint64 m_generation = 0;
    bool m_fetched = false;
};
