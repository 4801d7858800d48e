#pragma once

#include "platform/desktop/Pasteboard.h"

#include <QMimeData>
#include <QPointer>

// The clipboard through QClipboard (its Clipboard mode: the selection Ctrl+V pastes from). Data this
// process puts there is served by its event loop: it must keep running until the paste has been
// fetched. Main thread.
class QClipboardPasteboard : public Pasteboard
{
public:
    ClipboardSnapshot snapshot() override;
    std::optional<quint64> writeText(const QString& text) override;
    bool stillHolds(quint64 write) override;
    void restore(const ClipboardSnapshot& snapshot) override;

private:
    // What the latest writeText put there; Qt deletes it once anything replaces it.
    QPointer<QMimeData> m_written;
    quint64 m_writes = 0;
};
