/*
 * Runs one background capture and turns its snapshot into requests for an AI reply. The
 * constructor queues Context::run() on the event loop; the outcome lands in a shared Context,
 * where generate() either finds it done or waits for its finished signal. The snapshot, the
 * trimmed instruction and the role then become one request for the caller's send function.
 * Cancellation is tested on entry, after the wait and after the send.
 */
#include "app/dictation/DoverevidSession.h"

#include "domain/ai/DoverevidError.h"
#include "domain/core/CancellationError.h"
#include "domain/core/TextCharacters.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <exception>
#include <optional>

#include <qcoro/qcorosignal.h>

// The background capture and its one outcome, which every generate() reads. It finishes once: with
// the capture's snapshot or error, or with a cancellation as soon as it is cancelled, whatever the
// capture then still does.
class DoverevidSession::Context : public QObject
{
    Q_OBJECT
public:
    Context()
    {
        m_cancellation.token().onCancelled(this, [this] { fail(std::make_exception_ptr(CancellationError())); });
    }

    CancellationToken token() const { return m_cancellation.token(); }
    void cancel() { m_cancellation.cancel(); }

    bool done() const { return m_done; }
    // The snapshot, or the error rethrown.
    ChatContextSnapshot result() const
    {
        // Call only once done() is true: before that both members are empty, and dereferencing the
        // empty optional is undefined behaviour.
        if (m_error)
            std::rethrow_exception(m_error);
        return *m_snapshot;
    }

    void succeed(ChatContextSnapshot snapshot)
    {
        // The first outcome wins: a snapshot arriving after a cancellation is dropped, and
        // finished is not emitted twice.
        if (m_done)
            return;
        m_snapshot = std::move(snapshot);
        finish();
    }
    void fail(std::exception_ptr error)
    {
        if (m_done)
            return;
        m_error = std::move(error);
        finish();
    }

    // Static, with both arguments taken by value, so the coroutine's frame keeps the context and
    // the callable alive until the capture ends, even if the session is gone by then.
    static QCoro::Task<> run(std::shared_ptr<Context> context, Capture capture)
    {
        // Cancelled before the queued turn came: the capture is not even called.
        if (context->m_cancellation.isCancelled()) {
            context->fail(std::make_exception_ptr(CancellationError()));
            co_return;
        }
        try {
            ChatContextSnapshot snapshot = co_await capture(context->token());
            context->succeed(std::move(snapshot));
        } catch (...) {
            context->fail(std::current_exception());
        }
    }

Q_SIGNALS:
    void finished();

private:
    void finish()
    {
        // Set before the signal, so a waiter resumed by it finds the outcome ready to read.
        m_done = true;
        Q_EMIT finished();
    }

    CancellationSource m_cancellation;
    bool m_done = false;
    std::optional<ChatContextSnapshot> m_snapshot;
    std::exception_ptr m_error;
};

DoverevidSession::DoverevidSession(QString userID, DoverevidRequest::RoleContext role, Capture capture)
    : m_requestID(QUuid::createUuid().toString(QUuid::Id128).toUpper()), m_userID(std::move(userID)),
      m_role(std::move(role)), m_context(std::make_shared<Context>())
{
    // A task of its own, started after the caller has returned, as the recording goes on meanwhile.
    QTimer::singleShot(0, m_context.get(), [context = m_context, capture = std::move(capture)]() mutable {
        Context::run(std::move(context), std::move(capture));
    });
}

DoverevidSession::~DoverevidSession() = default;

void DoverevidSession::cancel()
{
    // Once the snapshot is in, cancelling the context no longer changes its outcome; this flag is
    // what makes checkCancelled() throw from then on.
    m_cancelled = true;
    m_context->cancel();
}

void DoverevidSession::checkCancelled(const CancellationToken& cancellation) const
{
    if (cancellation.isCancelled() || m_cancelled)
        throw CancellationError();
}

QCoro::Task<QString> DoverevidSession::generate(QString instruction, Send send, CancellationToken cancellation)
{
    checkCancelled(cancellation);

    const std::shared_ptr<Context> context = m_context;
    if (!context->done()) {
        // Whoever stops waiting for the picture no longer wants it taken either.
        Context* watched = context.get();
        const QMetaObject::Connection stopCapture = cancellation.onCancelled(watched, [watched] { watched->cancel(); });
        co_await qCoro(context.get(), &Context::finished);
        // The wait is over, so this call's token is unhooked from the context that later calls
        // share.
        QObject::disconnect(stopCapture);
    }
    const ChatContextSnapshot snapshot = context->result();
    checkCancelled(cancellation);
    if (snapshot.imageData.isEmpty())
        throw DoverevidError::invalidImage();

    // The views point into `trimmed`, so the start of the character at index 2400 is the length in
    // UTF-16 units of the first 2400. With 2401 characters only the last one is cut, and no
    // character is split in the middle.
    QString trimmed = instruction.trimmed();
    const QList<QStringView> characters = TextCharacters::split(trimmed);
    if (characters.size() > maximumInstructionCharacters)
        trimmed.truncate(characters.at(maximumInstructionCharacters).data() - trimmed.constData());

    DoverevidRequest request;
    request.requestId = m_requestID;
    request.roleId = m_role.id;
    request.sourceApp = snapshot.applicationName;
    request.instruction = trimmed;
    request.context.screenText = QStringLiteral("窗口：") + snapshot.windowTitle;
    request.screenImageBase64 =
        QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(snapshot.imageData.toBase64());
    request.roleContext = m_role;

    QString reply = co_await send(std::move(request), cancellation);
    checkCancelled(cancellation);
    co_return reply;
}

#include "DoverevidSession.moc"
