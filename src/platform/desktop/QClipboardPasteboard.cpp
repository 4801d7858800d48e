#include "platform/desktop/QClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

// Formats that hold data: MIME types. On X11 the list also names the selection protocol's own
// targets (TARGETS, TIMESTAMP, MULTIPLE, SAVE_TARGETS) and X resources (BITMAP), which are no data
// to keep; and Qt adds its alias for the owner's first image format, kept under its real name.
bool holdsData(const QString& format)
{
    return format.contains(QLatin1Char('/')) && format != QLatin1String("application/x-qt-image");
}

} // namespace

ClipboardSnapshot QClipboardPasteboard::snapshot()
{
    ClipboardSnapshot snapshot;
    // Another application's contents are fetched format by format, each a round trip to its owner
    // (an image copied from a Qt application comes in a dozen encodings: about 1 s and 25 MB for a
    // full-HD picture).
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return snapshot;
    const QStringList formats = data->formats();
    for (const QString& format : formats) {
        if (!holdsData(format))
            continue;
        // Qt answers a failed fetch with no bytes, as it does an empty format: both are left out.
        QByteArray bytes = data->data(format);
        if (!bytes.isEmpty())
            snapshot.formats.append({format, std::move(bytes)});
    }
    return snapshot;
}

std::optional<quint64> QClipboardPasteboard::writeText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new QMimeData;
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
