/*
 * Carries the conversation between the application and the login page over two file descriptors.
 * Bytes read from the input gather in a buffer until messages can be taken from them, and each
 * message is acted on by its type. The page exists only after "start"; "embed" and "apply" before
 * that, or a second "start", are ignored. What the page reports goes out as messages of its own,
 * and a delay is a round trip: a numbered "timer" goes out, and the same number coming back runs
 * the stored callback.
 */
#include "ui/webpage/WebPageChannel.h"

#include "ui/account/AuthorizationPageProtocol.h"

#include <QGuiApplication>
#include <QJsonArray>

#include <cerrno>
#include <unistd.h>

WebPageChannel::WebPageChannel(int input, int output)
    : m_input(input), m_output(output), m_notifier(input, QSocketNotifier::Read)
{
    connect(&m_notifier, &QSocketNotifier::activated, this, &WebPageChannel::readInput);
}

WebPageChannel::~WebPageChannel() = default;

void WebPageChannel::readInput()
{
    char chunk[16384];
    // One read per activation is enough: the notifier fires again while unread bytes remain.
    const ssize_t count = ::read(m_input, chunk, sizeof chunk);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // At end of input a descriptor stays readable, so the notifier is switched off; otherwise
    // finished() would be emitted over and over.
    if (count <= 0) {
        // The application closed the page, or is gone.
        m_notifier.setEnabled(false);
        Q_EMIT finished();
        return;
    }
    m_buffer.append(chunk, count);
    QList<QJsonObject> messages;
    // A chunk can end in the middle of a message, so the buffer outlives this call. Input that
    // take() refuses ends the conversation just as a closed input does, and messages taken in the
    // same call are not handled.
    if (!AuthorizationPageProtocol::take(m_buffer, messages)) {
        m_notifier.setEnabled(false);
        Q_EMIT finished();
        return;
    }
    for (const QJsonObject& message : std::as_const(messages))
        handle(message);
}

void WebPageChannel::handle(const QJsonObject& message)
{
    const QString type = message.value(u"type").toString();
    if (type == u"start" && !m_page) {
        start(message);
    } else if (type == u"embed" && m_page) {
        embed(message);
    } else if (type == u"apply" && m_page) {
        m_page->apply(fields(message));
    } else if (type == u"timer") {
        // A missing or malformed id reads as -1, which matches no timer, since ids count up from
        // 1.
        const auto timer = m_timers.find(message.value(u"id").toInteger(-1));
        if (timer == m_timers.end())
            return;
        // The entry leaves the map before its callback runs, so an id works once and the callback
        // may itself ask for a new delay. If the context object has been destroyed, the callback
        // is dropped.
        auto [context, callback] = std::move(timer->second);
        m_timers.erase(timer);
        if (context)
            callback();
    }
}

AuthorizationPageFields WebPageChannel::fields(const QJsonObject& message)
{
    AuthorizationPageFields result;
    result.url = message.value(u"url").toString();
    // The page reloads only for a number above the last it saw: after 2, another 2 does nothing
    // and 3 reloads.
    result.quickLoginRequest = message.value(u"quickLoginRequest").toInt();
    result.onCallback = [this] { send({{QStringLiteral("type"), QStringLiteral("callback")}}); };
    result.onFailure = [this](const QString& text) {
        send({{QStringLiteral("type"), QStringLiteral("failure")}, {QStringLiteral("message"), text}});
    };
    return result;
}

void WebPageChannel::start(const QJsonObject& message)
{
    AuthorizationPageSettings settings;
    settings.qrLoginHost = message.value(u"qrLoginHost").toString();
    settings.weChatDomain = message.value(u"weChatDomain").toString();
    settings.quickLoginHost = message.value(u"quickLoginHost").toString();
    const QJsonArray authorities = message.value(u"extraAuthorities").toArray();
    for (const QJsonValue& pem : authorities)
        settings.extraAuthorities.append(QSslCertificate::fromData(pem.toString().toUtf8(), QSsl::Pem));
    // The application opens the link: it is the one that knows the user's browser and judges the link.
    settings.openExternally = [this](const QUrl& url) {
        send({{QStringLiteral("type"), QStringLiteral("open")},
              {QStringLiteral("url"), url.toString(QUrl::FullyEncoded)}});
    };
    // The page's constructor already loads its link and so calls this before m_page is set. Its
    // 20-second load limit goes out as "ms" 20000.
    settings.singleShot = [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) {
        const qint64 id = ++m_nextTimer;
        m_timers.emplace(id, std::make_pair(QPointer<QObject>(context), std::move(callback)));
        send({{QStringLiteral("type"), QStringLiteral("timer")},
              {QStringLiteral("id"), id},
              {QStringLiteral("ms"), qint64(delay.count())}});
    };
    m_page = std::make_unique<WeChatAuthorizationView>(std::move(settings), fields(message));
    m_page->setWindowFlag(Qt::FramelessWindowHint);
    m_page->resize(m_size);
    // On a display the page waits for the dialog's window ("embed"), so that it never shows on its own.
    if (QGuiApplication::platformName() != u"xcb")
        m_page->show();
}

void WebPageChannel::embed(const QJsonObject& message)
{
    const WId window = WId(message.value(u"window").toInteger());
    // Embedding happens once: when m_host is set, later requests are ignored. A missing window
    // number reads as 0.
    if (window == 0 || QGuiApplication::platformName() != u"xcb" || m_host)
        return;
    // The dialog's area, within reason.
    const QSize size(message.value(u"width").toInt(), message.value(u"height").toInt());
    // A size outside the limits leaves the earlier one in place: 5000 by 300 keeps the initial 320
    // by 248.
    if (!size.isEmpty() && size.width() <= 4096 && size.height() <= 4096)
        m_size = size;
    m_host.reset(QWindow::fromWinId(window));
    if (!m_host)
        return;
    // Asking for winId() creates the native window, without which windowHandle() would be null.
    // The parent is set before show(), so the page never appears as a window of its own.
    m_page->winId();
    m_page->windowHandle()->setParent(m_host.get());
    m_page->setGeometry(QRect(QPoint(0, 0), m_size));
    m_page->show();
}

void WebPageChannel::send(const QJsonObject& message)
{
    const QByteArray line = AuthorizationPageProtocol::encode(message);
    qsizetype written = 0;
    // A write may take only part of the line, so the loop goes on from the first unwritten byte.
    while (written < line.size()) {
        const ssize_t count = ::write(m_output, line.constData() + written, size_t(line.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        // The application is gone: nobody to tell.
        if (count <= 0)
            return;
        written += count;
    }
}
