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

    ClipboardSnapshot snapshot() override
    {
        ++snapshots;
        return contents;
    }
    std::optional<quint64> writeText(const QString& text) override
    {
        ++writes;
        // As a clipboard that was cleared and then refused the text.
        contents = {};
        ++m_generation;
        if (!writeSucceeds)
            return std::nullopt;
        contents = textContents(text);
        return m_generation;
    }
    bool stillHolds(quint64 write) override { return write == m_generation; }
    void restore(const ClipboardSnapshot& snapshot) override
    {
        ++restores;
        contents = snapshot;
        ++m_generation;
    }

    void userCopies(const ClipboardSnapshot& copied)
    {
        contents = copied;
        ++m_generation;
    }

    static ClipboardSnapshot textContents(const QString& text)
    {
        return {{{QStringLiteral("text/plain"), text.toUtf8()}}};
    }

private:
    quint64 m_generation = 0;
};
