#pragma once

#include "platform/desktop/FetchTrackingMimeData.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/x11/X11SelectionReader.h"
#include "platform/x11/X11SelectionRequests.h"
#include "platform/x11/X11WindowPing.h"

#include <QClipboard>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <memory>

// The clipboard through QClipboard (its Clipboard mode: the selection Ctrl+V pastes from). Data this
// process puts there is served by its event loop: it must keep running until the paste has been
// fetched. Another application's contents are read off the main thread, within limits. Main thread;
// made once the application object exists.
class QClipboardPasteboard : public Pasteboard
{
public:
    explicit QClipboardPasteboard(X11SelectionReader::Limits limits = {});
    ~QClipboardPasteboard() override;

    QCoro::Task<std::optional<ClipboardSnapshot>> snapshot() override;
    quint64 changeCount() override { return m_changes; }
    // Qt claims with the time of the last event it handled: a change of a property of a window of its own, made once
    // the server's time has moved past every earlier request and handled by Qt, brings that time up to date.
    QCoro::Task<> prepareWrite() override;
    std::optional<quint64> writeText(const QString& text, bool lent) override;
    bool stillHolds(quint64 write) override;
    QCoro::Task<bool> takenOverByCopy(quint64 write, std::optional<RunningApplication> by) override;
    bool whenTakenIn(quint64 write, const std::optional<RunningApplication>& by, std::function<void()> then) override;
    quint64 requestsBy(quint64 write, const std::optional<RunningApplication>& by) override;
    void beforeKeystroke(quint64 write, const std::optional<RunningApplication>& by, bool readsAtKey) override;
    bool fetchedSince(quint64 write, const std::optional<RunningApplication>& by, PasteEvidence evidence) override;
    bool fetchedBeforeKeystroke(quint64 write, const std::optional<RunningApplication>& by) override;
    bool fetchedByUnknownSince(quint64 write, const std::optional<RunningApplication>& by) override;
    bool takenBy(quint64 write, const std::optional<RunningApplication>& by) override;
    bool readAtKey(quint64 write) override { return write == m_writes && m_keyReadSeen; }
    void whenFetched(quint64 write, const std::optional<RunningApplication>& by, PasteEvidence evidence,
                     std::function<void()> then) override;
    bool whenKeystrokeHandled(quint64 write, const std::optional<RunningApplication>& by,
                              std::function<void()> then) override;
    bool whenWindowGone(quint64 write, const std::optional<RunningApplication>& by,
                        std::function<void()> then) override;
    bool writeSelection(const QString& text) override;
    QCoro::Task<bool> offersOnly(QString text) override;
    bool alsoOnSelection(quint64 write) override;
    bool selectionHolds(quint64 write) override;
    QCoro::Task<std::optional<ClipboardSnapshot>> selectionSnapshot() override;
    void restoreSelection(quint64 write, const ClipboardSnapshot& snapshot) override;
    void restore(const ClipboardSnapshot& snapshot) override;

private:
    // Who asked for the latest write's data: the requestor's window, nothing for this process.
    using Fetch = std::optional<X11SelectionRequests::Requestor>;
    struct Waiting
    {
        quint64 write = 0;
        std::optional<RunningApplication> by;
        PasteEvidence evidence = PasteEvidence::likely;
        std::function<void()> then;
    };

    // What the clipboard's owner offers as a text alone, read up to one byte past `text`'s length.
    QCoro::Task<std::optional<X11SelectionReader::TextOffer>> offerOfLength(const QString& text);
    // The contents of the clipboard or the primary selection.
    QCoro::Task<std::optional<ClipboardSnapshot>> read(QClipboard::Mode mode);
    // Asks the ping the way `watch` does about the application's window, for as long as that write stands.
    bool watchWindow(quint64 write, const std::optional<RunningApplication>& by,
                     bool (X11WindowPing::*watch)(quint32, std::function<void()>), std::function<void()> then);
    void noteFetch();
    void forgetWaits();
    bool anyBy(const QList<Fetch>& fetches, const std::optional<RunningApplication>& by, PasteEvidence evidence) const;
    bool isBy(const Fetch& fetch, const std::optional<RunningApplication>& by) const;
    // Another application's request whose application can't be told: neither its process nor that of `by`'s
    // window's client.
    bool isUnknown(const Fetch& fetch, const std::optional<RunningApplication>& by) const;
    // A fetch made after the keystroke was announced that is a paste on that evidence.
    bool isPaste(const Fetch& fetch, PasteEvidence evidence) const;

    X11SelectionReader::Limits m_limits;
    QObject m_context;
    std::unique_ptr<X11SelectionRequests> m_requests;
    std::unique_ptr<X11WindowPing> m_ping;
    // Never shown: its property changes are the events that bring Qt's time up to date.
    std::unique_ptr<QWindow> m_timeWindow;
    // Another application's copy of the latest write: its owner window, and the changes counted when it
    // was seen.
    struct Copy
    {
        quint64 write = 0;
        quint32 owner = 0;
        quint64 changes = 0;
    };

    // What the latest writeText put there; Qt deletes it once anything replaces it.
    QPointer<FetchTrackingMimeData> m_written;
    QString m_writtenText;
    bool m_writtenLent = false;
    // What alsoOnSelection put on the primary selection, and for which write.
    QPointer<FetchTrackingMimeData> m_writtenSelection;
    quint64 m_selectionWrite = 0;
    std::optional<Copy> m_copy;
    quint64 m_writes = 0;
    quint64 m_changes = 0;
    QList<Fetch> m_fetches;
    // Every request for the latest write, for its formats or its data.
    QList<X11SelectionRequests::Requestor> m_requestors;
    // Those made before the keystroke: the application read the new clipboard when it heard of it; and the
    // keystroke's application's first after it that carries no time, which may be a browser's reading before its
    // page gets to the paste.
    QList<Fetch> m_earlyFetches;
    // The application the keystroke went to, once it was announced.
    std::optional<std::optional<RunningApplication>> m_keystrokeTarget;
    bool m_untimedReadSeen = false;
    // That application reads at its key whether or not it pastes: its first untimed reading says nothing of a paste.
    bool m_keystrokeTargetReadsAtKey = false;
    bool m_keyReadSeen = false;
    // A server time later than the latest write was made: a request stamped earlier came before the
    // keystroke. Nothing while no keystroke was announced, or when the server's time can't be read.
    std::optional<quint32> m_keystrokeTime;
    std::optional<Waiting> m_waiting;
    // Our own reading of our own data is no fetch.
    bool m_copying = false;
};
