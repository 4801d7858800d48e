#pragma once

#include "platform/desktop/FetchTrackingMimeData.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/x11/X11SelectionReader.h"

#include <QPointer>

// The clipboard through QClipboard (its Clipboard mode: the selection Ctrl+V pastes from). Data this
// process puts there is served by its event loop: it must keep running until the paste has been
// fetched. Another application's contents are read off the main thread, within limits. Main thread.
class QClipboardPasteboard : public Pasteboard
{
public:
    explicit QClipboardPasteboard(X11SelectionReader::Limits limits = {}) : m_limits(limits) {}

    QCoro::Task<std::optional<ClipboardSnapshot>> snapshot() override;
    std::optional<quint64> writeText(const QString& text) override;
    bool stillHolds(quint64 write) override;
    bool fetchedSince(quint64 write) override;
    void restore(const ClipboardSnapshot& snapshot) override;

private:
    X11SelectionReader::Limits m_limits;
    // What the latest writeText put there; Qt deletes it once anything replaces it.
    QPointer<FetchTrackingMimeData> m_written;
    quint64 m_writes = 0;
};
