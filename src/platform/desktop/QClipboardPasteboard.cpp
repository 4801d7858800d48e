#include "platform/desktop/QClipboardPasteboard.h"

#include "platform/core/CPointer.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cstring>

#include <xcb/xcb.h>

namespace {

// Asks clipboard histories not to keep data that carries it. Whether they honour it is theirs: Debian 12's CopyQ
// with its default settings, and parcellite, keep it all the same.
constexpr char kHistoryHint[] = "x-kde-passwordManagerHint";

// Data held in this process: read in place, nothing to wait for.
ClipboardSnapshot copyOf(const QMimeData* data)
{
    ClipboardSnapshot snapshot;
    if (!data)
        return snapshot;
    const QStringList formats = ClipboardSnapshot::formatsToKeep(data->formats());
    for (const QString& format : formats) {
        QByteArray bytes = data->data(format);
        if (!bytes.isEmpty() || ClipboardSnapshot::isHint(format))
            snapshot.formats.append({format, std::move(bytes)});
    }
    return snapshot;
}

QMimeData* mimeDataOf(const ClipboardSnapshot& snapshot)
{
    auto* data = new QMimeData;
    for (const ClipboardSnapshot::Format& format : snapshot.formats)
        data->setData(format.mimeType, format.data);
    return data;
}

bool isXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

} // namespace

QClipboardPasteboard::QClipboardPasteboard(X11SelectionReader::Limits limits) : m_limits(limits)
{
    if (isXcb()) {
        m_requests = std::make_unique<X11SelectionRequests>();
        m_ping = std::make_unique<X11WindowPing>();
        m_timeWindow = std::make_unique<QWindow>();
        m_timeWindow->create();
        QObject::connect(m_requests.get(), &X11SelectionRequests::requested, &m_context,
                         [this](const X11SelectionRequests::Requestor& requestor) {
                             const bool ours =
                                 m_requests->currentIsPrimary()
                                     ? selectionHolds(m_writes)
                                     : m_written && QGuiApplication::clipboard()->mimeData() == m_written.data();
                             if (ours)
                                 m_requestors.append(requestor);
                         });
    }
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &m_context, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_changes;
    });
}

QClipboardPasteboard::~QClipboardPasteboard() = default;

QCoro::Task<std::optional<ClipboardSnapshot>> QClipboardPasteboard::snapshot()
{
    co_return co_await read(QClipboard::Clipboard);
}

QCoro::Task<std::optional<ClipboardSnapshot>> QClipboardPasteboard::read(QClipboard::Mode mode)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const bool clipboardMode = mode == QClipboard::Clipboard;
    // Through QClipboard another owner's contents would be fetched format by format on this thread,
    // each a round trip to the owner with a time-out of seconds. Our own, and a clipboard that isn't
    // the X server's, are at hand. Ours as the server has it: Qt ignores a loss stamped with its own claim's time
    // (an owner that claimed in the same millisecond), and would go on believing it owns the clipboard.
    const bool qtOwns = clipboardMode ? clipboard->ownsClipboard() : clipboard->ownsSelection();
    const auto serverOwner = [&] { return clipboardMode ? m_requests->clipboardOwner() : m_requests->primaryOwner(); };
    if (!isXcb() || (qtOwns && (!m_requests || m_requests->isOurs(serverOwner())))) {
        m_copying = true;
        ClipboardSnapshot copy = copyOf(clipboard->mimeData(mode));
        m_copying = false;
        co_return copy;
    }
    co_return co_await QtConcurrent::run([limits = m_limits, clipboardMode] {
        return clipboardMode ? X11SelectionReader::readClipboard(limits)
                             : X11SelectionReader::readPrimarySelection(limits);
    });
}

QCoro::Task<> QClipboardPasteboard::prepareWrite()
{
    if (!m_requests || !m_timeWindow)
        co_return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || !m_requests->serverTimeAfterNow())
        co_return;
    constexpr char name[] = "ZV_CLAIM_TIME";
    const MallocPointer<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr));
    if (!atom)
        co_return;
    // Appending nothing changes nothing but is announced with the server's time.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(m_timeWindow->winId()), atom->atom,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    // Qt has handled that change once it has handled what the server sent after it.
    const auto handled = std::make_shared<bool>(false);
    if (!m_requests->whenServed([handled] { *handled = true; }))
        co_return;
    const QPointer<QObject> alive(&m_context);
    QElapsedTimer waited;
    waited.start();
    while (alive && !*handled && waited.elapsed() < 1000)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

std::optional<quint64> QClipboardPasteboard::writeText(const QString& text, bool lent)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    auto* data = new FetchTrackingMimeData(&m_context, [this] { noteFetch(); });
    data->setText(text);
    if (lent)
        data->setData(QLatin1String(kHistoryHint), QByteArrayLiteral("secret"));
    m_writtenLent = lent;
    m_fetches.clear();
    m_requestors.clear();
    m_earlyFetches.clear();
    m_keystrokeTime.reset();
    m_keystrokeTarget.reset();
    m_untimedReadSeen = false;
    m_keystrokeTargetReadsAtKey = false;
    m_keyReadSeen = false;
    forgetWaits();
    m_copy.reset();
    clipboard->setMimeData(data);
    // On X11 QClipboard hands back our own data only while this process owns the selection: anything
    // else means the server gave it to someone else (or to nobody).
    if (clipboard->mimeData() != data)
        return std::nullopt;
    m_written = data;
    m_writtenText = text;
    return ++m_writes;
}

bool QClipboardPasteboard::stillHolds(quint64 write)
{
    // Ours and unchanged: the owner is still this process (see writeText) and the data the very
    // object written, which Qt deletes when the selection is lost or replaced.
    if (write != m_writes)
        return false;
    // As the server has it now, not as Qt last heard: another application's copy whose notice is still on its way
    // would otherwise be pasted in place of the text, or replaced by the earlier contents.
    if (m_written && QGuiApplication::clipboard()->mimeData() == m_written.data())
        return !m_requests || m_requests->isOurs(m_requests->clipboardOwner());
    // Its owner hasn't changed it: Qt counts every change it hears of.
    return m_copy && m_copy->write == write && m_copy->changes == m_changes && m_requests &&
           m_requests->clipboardOwner() == m_copy->owner;
}

QCoro::Task<bool> QClipboardPasteboard::takenOverByCopy(quint64 write, std::optional<RunningApplication> by)
{
    if (write != m_writes || !m_requests || stillHolds(write))
        co_return false;
    const QString text = m_writtenText;
    const QPointer<QObject> alive(&m_context);
    const std::optional<X11SelectionReader::TextOffer> offer = co_await offerOfLength(text);
    if (!alive || !offer || write != m_writes || offer->text != text || m_requests->isOurs(offer->owner) ||
        (by && m_requests->windowBelongsTo(offer->owner, *by)) || m_requests->clipboardOwner() != offer->owner)
        co_return false;
    m_copy = Copy{write, offer->owner, m_changes};
    co_return true;
}

bool QClipboardPasteboard::whenTakenIn(quint64 write, const std::optional<RunningApplication>& by,
                                       std::function<void()> then)
{
    if (write != m_writes || !m_ping || !m_requests || !by)
        return false;
    // The server handled this process's write before the ping is sent: the application hears of the new clipboard
    // first, and asks what it asks before it answers.
    return m_ping->ping(by->windowID, [this, write, then = std::move(then)] {
        if (!stillHolds(write))
            return;
        m_requests->whenServed([this, write, then] {
            if (stillHolds(write))
                then();
        });
    });
}

quint64 QClipboardPasteboard::requestsBy(quint64 write, const std::optional<RunningApplication>& by)
{
    if (write != m_writes)
        return 0;
    return quint64(std::count_if(m_requestors.cbegin(), m_requestors.cend(), [&](const Fetch& requestor) {
        return isBy(requestor, by) || isUnknown(requestor, by);
    }));
}

void QClipboardPasteboard::beforeKeystroke(quint64 write, const std::optional<RunningApplication>& by, bool readsAtKey)
{
    if (write != m_writes)
        return;
    m_earlyFetches.append(std::exchange(m_fetches, {}));
    m_keystrokeTime = m_requests ? m_requests->serverTimeAfterNow() : std::nullopt;
    m_keystrokeTarget = by;
    m_keystrokeTargetReadsAtKey = readsAtKey;
}

bool QClipboardPasteboard::fetchedSince(quint64 write, const std::optional<RunningApplication>& by,
                                        PasteEvidence evidence)
{
    return stillHolds(write) && anyBy(m_fetches, by, evidence);
}

bool QClipboardPasteboard::fetchedBeforeKeystroke(quint64 write, const std::optional<RunningApplication>& by)
{
    return stillHolds(write) && anyBy(m_earlyFetches, by, PasteEvidence::likely);
}

bool QClipboardPasteboard::fetchedByUnknownSince(quint64 write, const std::optional<RunningApplication>& by)
{
    return stillHolds(write) && m_keystrokeTarget &&
           std::any_of(m_fetches.cbegin(), m_fetches.cend(), [&](const Fetch& fetch) { return isUnknown(fetch, by); });
}

bool QClipboardPasteboard::takenBy(quint64 write, const std::optional<RunningApplication>& by)
{
    if (write != m_writes)
        return false;
    return anyBy(m_fetches, by, PasteEvidence::likely) || anyBy(m_earlyFetches, by, PasteEvidence::likely) ||
           (m_keystrokeTarget && std::any_of(m_fetches.cbegin(), m_fetches.cend(),
                                             [&](const Fetch& fetch) { return isUnknown(fetch, by); }));
}

void QClipboardPasteboard::whenFetched(quint64 write, const std::optional<RunningApplication>& by,
                                       PasteEvidence evidence, std::function<void()> then)
{
    m_waiting = Waiting{write, by, evidence, std::move(then)};
}

bool QClipboardPasteboard::whenKeystrokeHandled(quint64 write, const std::optional<RunningApplication>& by,
                                                std::function<void()> then)
{
    return watchWindow(write, by, &X11WindowPing::ping, std::move(then));
}

bool QClipboardPasteboard::whenWindowGone(quint64 write, const std::optional<RunningApplication>& by,
                                          std::function<void()> then)
{
    return watchWindow(write, by, &X11WindowPing::watchEnd, std::move(then));
}

bool QClipboardPasteboard::watchWindow(quint64 write, const std::optional<RunningApplication>& by,
                                       bool (X11WindowPing::*watch)(quint32, std::function<void()>),
                                       std::function<void()> then)
{
    if (write != m_writes || !m_ping || !by)
        return false;
    return (m_ping.get()->*watch)(by->windowID, [this, write, then = std::move(then)] {
        if (stillHolds(write))
            then();
    });
}

void QClipboardPasteboard::forgetWaits()
{
    m_waiting.reset();
    if (m_ping)
        m_ping->cancel();
}

void QClipboardPasteboard::noteFetch()
{
    if (m_copying || (m_requests && m_requests->inspecting()))
        return;
    const Fetch fetch = m_requests ? m_requests->current() : std::nullopt;
    // A request stamped before the keystroke was made before the application got to it (one that gives
    // no time can't tell). Times are milliseconds that wrap around.
    if (fetch && m_keystrokeTime && fetch->time != 0 && qint32(fetch->time - *m_keystrokeTime) < 0) {
        m_earlyFetches.append(fetch);
        return;
    }
    // A browser reads the clipboard as its window gets the keystroke, with no time, and again when the page gets
    // to the paste, which a busy one does late: it would paste whatever came back meanwhile. The first such reading
    // is no sign of the paste. One that comes only once the injector waits for a late fetch is the paste, or the
    // first of one.
    // Where the application is known to read so with no field to paste into (Chromium's browser process), that
    // reading is no sign the text reached it either: only the page's reading is.
    if (fetch && fetch->time == 0 && m_keystrokeTarget && !m_untimedReadSeen && !m_waiting &&
        isBy(fetch, *m_keystrokeTarget)) {
        m_untimedReadSeen = true;
        if (m_keystrokeTargetReadsAtKey)
            m_keyReadSeen = true;
        else
            m_earlyFetches.append(fetch);
        return;
    }
    m_fetches.append(fetch);
    if (!m_waiting || m_waiting->write != m_writes || !isBy(fetch, m_waiting->by) ||
        !isPaste(fetch, m_waiting->evidence))
        return;
    // Qt is still handing the data over: the callback may replace it only afterwards.
    QTimer::singleShot(0, &m_context, [then = std::exchange(m_waiting, std::nullopt)->then] { then(); });
}

bool QClipboardPasteboard::anyBy(const QList<Fetch>& fetches, const std::optional<RunningApplication>& by,
                                 PasteEvidence evidence) const
{
    return std::any_of(fetches.cbegin(), fetches.cend(),
                       [&](const Fetch& fetch) { return isBy(fetch, by) && isPaste(fetch, evidence); });
}

bool QClipboardPasteboard::isPaste(const Fetch& fetch, PasteEvidence evidence) const
{
    // This process's own reading is made while it handles its events, the keystroke among them.
    if (evidence == PasteEvidence::likely || !fetch)
        return true;
    return fetch->time != 0 && m_keystrokeTime && qint32(fetch->time - *m_keystrokeTime) >= 0;
}

bool QClipboardPasteboard::isBy(const Fetch& fetch, const std::optional<RunningApplication>& by) const
{
    if (!by)
        return true;
    if (!fetch)
        return by->processID == QCoreApplication::applicationPid();
    return m_requests && m_requests->belongsTo(*fetch, *by);
}

bool QClipboardPasteboard::isUnknown(const Fetch& fetch, const std::optional<RunningApplication>& by) const
{
    return by && fetch && fetch->processID == 0 && !isBy(fetch, by);
}

bool QClipboardPasteboard::writeSelection(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection())
        return false;
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Selection);
    if (!clipboard->ownsSelection())
        return false;
    // As the server has it: Qt ignores a loss stamped with its own claim's time, and would send the user to
    // middle-click another program's selection.
    return !m_requests || m_requests->isOurs(m_requests->primaryOwner());
}

QCoro::Task<bool> QClipboardPasteboard::offersOnly(QString text)
{
    if (!m_requests)
        co_return false;
    const std::optional<X11SelectionReader::TextOffer> offer = co_await offerOfLength(text);
    co_return offer && offer->text == text;
}

QCoro::Task<std::optional<X11SelectionReader::TextOffer>> QClipboardPasteboard::offerOfLength(const QString& text)
{
    // One byte more than the text tells a longer one.
    const qint64 maxBytes = text.toUtf8().size() + 1;
    co_return co_await QtConcurrent::run(
        [limits = m_limits, maxBytes] { return X11SelectionReader::readTextOffer(limits, maxBytes); });
}

bool QClipboardPasteboard::alsoOnSelection(quint64 write)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (write != m_writes || !m_written || !clipboard->supportsSelection())
        return false;
    // Its reads are the write's, and only while it is the latest: Qt keeps it on the primary selection after the
    // clipboard moved on.
    auto* data = new FetchTrackingMimeData(&m_context, [this, write] {
        if (write == m_writes)
            noteFetch();
    });
    data->setText(m_writtenText);
    if (m_writtenLent)
        data->setData(QLatin1String(kHistoryHint), QByteArrayLiteral("secret"));
    clipboard->setMimeData(data, QClipboard::Selection);
    m_writtenSelection = data;
    m_selectionWrite = write;
    return selectionHolds(write);
}

bool QClipboardPasteboard::selectionHolds(quint64 write)
{
    // As the server has it, as for the clipboard (see stillHolds).
    return write == m_selectionWrite && m_writtenSelection &&
           QGuiApplication::clipboard()->mimeData(QClipboard::Selection) == m_writtenSelection.data() &&
           (!m_requests || m_requests->isOurs(m_requests->primaryOwner()));
}

QCoro::Task<std::optional<ClipboardSnapshot>> QClipboardPasteboard::selectionSnapshot()
{
    if (!QGuiApplication::clipboard()->supportsSelection())
        co_return std::nullopt;
    co_return co_await read(QClipboard::Selection);
}

void QClipboardPasteboard::restoreSelection(quint64 write, const ClipboardSnapshot& snapshot)
{
    if (!selectionHolds(write))
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (snapshot.isEmpty()) {
        clipboard->clear(QClipboard::Selection);
        return;
    }
    clipboard->setMimeData(mimeDataOf(snapshot), QClipboard::Selection);
}

void QClipboardPasteboard::restore(const ClipboardSnapshot& snapshot)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    forgetWaits();
    m_copy.reset();
    if (snapshot.isEmpty()) {
        clipboard->clear();
        return;
    }
    clipboard->setMimeData(mimeDataOf(snapshot));
}
