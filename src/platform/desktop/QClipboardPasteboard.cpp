#include "platform/desktop/QClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

// Data held in this process: read in place, nothing to wait for.
ClipboardSnapshot copyOf(const QMimeData* data)
{
    ClipboardSnapshot snapshot;
    if (!data)
        return snapshot;
    const QStringList formats = data->formats();
    for (const QString& format : formats) {
        if (!ClipboardSnapshot::keeps(format))
            continue;
        QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            snapshot.formats.append({format, std::move(bytes)});
    }
    return snapshot;
}

} // namespace

QCoro::Task<std::optional<ClipboardSnapshot>> QClipboardPasteboard::snapshot()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Through QClipboard another owner's contents would be fetched format by format on this thread,
    // each a round trip to the owner with a time-out of seconds. Our own, and a clipboard that isn't
    // the X server's, are at hand.
    if (clipboard->ownsClipboard() || QGuiApplication::platformName() != QLatin1String("xcb"))
        co_return copyOf(clipboard->mimeData());
    co_return co_await QtConcurrent::run([limits = m_limits] { return X11SelectionReader::readClipboard(limits); });
}

std::optional<quint64> QClipboardPasteboard::writeText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new FetchTrackingMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
    // On X11 QClipboard hands back our own data only while this process owns the selection: anything
    // else means the server gave it to someone else (or to nobody).
    if (clipboard->mimeData() != data)
        return std::nullopt;
    m_written = data;
    return ++m_writes;
}

bool QClipboardPasteboard::stillHolds(quint64 write)
{
    // Ours and unchanged: the owner is still this process (see writeText) and the data the very
    // object written, which Qt deletes when the selection is lost or replaced.
    return write == m_writes && m_written && QGuiApplication::clipboard()->mimeData() == m_written.data();
}

bool QClipboardPasteboard::fetchedSince(quint64 write)
{
    return stillHolds(write) && m_written->fetched();
}

void QClipboardPasteboard::restore(const ClipboardSnapshot& snapshot)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (snapshot.isEmpty()) {
        clipboard->clear();
        return;
    }
    auto* data = new QMimeData;
    for (const ClipboardSnapshot::Format& format : snapshot.formats)
        data->setData(format.mimeType, format.data);
    clipboard->setMimeData(data);
}
