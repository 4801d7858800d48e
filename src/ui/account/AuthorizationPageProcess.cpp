/*
 * Runs the QR-login page as a child process and stands in for it as a widget. The constructor
 * starts the program and writes it the start message; apply() and showEvent() send later changes
 * through send(). What the program writes comes back through readReports(), which splits it into
 * messages for handle() to act on. A program that breaks the rules goes through refuse(), which
 * kills it, and its end then reaches ended() like any other. The flags for handled callback,
 * refusal and end decide which reports and failures still reach the dialog.
 */
#include "ui/account/AuthorizationPageProcess.h"

#include "api/core/APIConfiguration.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "platform/keychain/HelperProcess.h"
#include "ui/account/AuthorizationPageProtocol.h"
#include "ui/account/WeChatSettings.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// A page whose program does not end once its input is closed is killed after this.
constexpr auto kEndGrace = 3s;
// No delay the page asks for is longer than its load limit; a larger one is not the page speaking.
constexpr qint64 kLongestDelayMs = 60'000;
// The page opens one link per press of the user's: a few presses in a row, and then about one a second at most.
// Thousands are not a user pressing.
constexpr std::chrono::nanoseconds kLinkInterval = 1s;
constexpr int kLinksAtOnce = 5;

// True only under Qt's X11 platform plugin, where winId() is an X window that another process can
// put its own window into.
bool onDisplay()
{
    return QGuiApplication::platformName() == u"xcb";
}

} // namespace

AuthorizationPageProcess::AuthorizationPageProcess(const QString& program, AuthorizationPageSettings pageSettings,
                                                   const AuthorizationPageFields& fields, Clock& clock, QWidget* parent)
    : AuthorizationPage(parent), m_settings(std::move(pageSettings)), m_clock(clock), m_process(new QProcess(this)),
      m_url(fields.url), m_onCallback(fields.onCallback), m_onFailure(fields.onFailure)
{
    if (onDisplay()) {
        // A window of its own, for the program's to live in, without making the dialog's windows native too.
        setAttribute(Qt::WA_DontCreateNativeAncestors);
        setAttribute(Qt::WA_NativeWindow);
    }
    // The program's messages (and the engine's) go where the application's go.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->setProgram(program);
    connect(m_process, &QProcess::readyReadStandardOutput, this, &AuthorizationPageProcess::readReports);
    // A program that fails to start never emits finished, so errorOccurred covers that case alone;
    // a crash emits both, and is left to finished.
    connect(m_process, &QProcess::finished, this, &AuthorizationPageProcess::ended);
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            ended();
    });
    // QProcess buffers what is written while the program is still starting, so the start message
    // can follow at once. It has to be the first message, since it carries the settings.
    m_process->start();

    QJsonObject start = fieldsMessage(QStringLiteral("start"), fields);
    start.insert(u"qrLoginHost", m_settings.qrLoginHost);
    start.insert(u"weChatDomain", m_settings.weChatDomain);
    start.insert(u"quickLoginHost", m_settings.quickLoginHost);
    QJsonArray authorities;
    // PEM is plain ASCII, so Latin-1 loses nothing. Its line breaks are escaped inside the JSON
    // string, which keeps the message on one line.
    for (const QSslCertificate& authority : std::as_const(m_settings.extraAuthorities))
        authorities.append(QString::fromLatin1(authority.toPem()));
    start.insert(u"extraAuthorities", authorities);
    send(start);
}

AuthorizationPageProcess::~AuthorizationPageProcess()
{
    // Comes first so that the program's end can no longer call ended(), and through it the
    // dialog's failure action, on a page being destroyed.
    disconnect(m_process, nullptr, this, nullptr);
    if (m_process->state() == QProcess::NotRunning) {
        delete m_process;
        return;
    }
    // Its end is awaited beside the application's work, not in the dialog's.
    m_process->setParent(QCoreApplication::instance());
    connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
    // The process is the timer's context: if it finishes and is deleted within the grace, the kill
    // is dropped with it.
    QTimer::singleShot(kEndGrace, m_process, &QProcess::kill);
    m_process->closeWriteChannel();
}

qint64 AuthorizationPageProcess::processId() const
{
    return m_process->state() == QProcess::NotRunning ? 0 : m_process->processId();
}

// Each new link allows the program one more delay, accepts a callback again and shows the widget,
// which the previous callback had hidden. The message is sent even when the link is the same,
// because the quick-login counter may have risen.
void AuthorizationPageProcess::apply(const AuthorizationPageFields& fields)
{
    m_onCallback = fields.onCallback;
    m_onFailure = fields.onFailure;
    if (fields.url != m_url) {
        // Another link starts over, as the page itself does.
        m_url = fields.url;
        ++m_loadsGiven;
        m_callbackHandled = false;
        show();
    }
    send(fieldsMessage(QStringLiteral("apply"), fields));
}

QJsonObject AuthorizationPageProcess::fieldsMessage(const QString& type, const AuthorizationPageFields& fields)
{
    return {{QStringLiteral("type"), type},
            {QStringLiteral("url"), fields.url},
            {QStringLiteral("quickLoginRequest"), fields.quickLoginRequest}};
}

// Hands over the window once, at the first show on X11. Later shows, such as the one after a new
// link, find m_embedded set and send nothing more.
void AuthorizationPageProcess::showEvent(QShowEvent* event)
{
    AuthorizationPage::showEvent(event);
    if (m_embedded || !onDisplay())
        return;
    m_embedded = true;
    send({{QStringLiteral("type"), QStringLiteral("embed")},
          {QStringLiteral("window"), qint64(winId())},
          {QStringLiteral("width"), width()},
          {QStringLiteral("height"), height()}});
}

void AuthorizationPageProcess::send(const QJsonObject& message)
{
    // A delay may run out after the program has ended; its answer is dropped here.
    if (m_ended)
        return;
    m_process->write(AuthorizationPageProtocol::encode(message));
}

void AuthorizationPageProcess::readReports()
{
    if (m_refused) {
        // Until it has ended: nothing more it says is heeded.
        m_process->readAllStandardOutput();
        return;
    }
    // A read may stop in the middle of a line, so the unfinished rest stays in m_reports until the
    // next one.
    m_reports.append(m_process->readAllStandardOutput());
    QList<QJsonObject> messages;
    // On failure the complete messages taken in the same pass are dropped too.
    if (!AuthorizationPageProtocol::take(m_reports, messages)) {
        refuse("wrote a line without end");
        return;
    }
    for (const QJsonObject& message : std::as_const(messages)) {
        // An action of the dialog's may end this page.
        QPointer<AuthorizationPageProcess> self(this);
        handle(message);
        if (!self || m_ended || m_refused)
            return;
    }
}

// Leaves m_ended unset: the kill brings on finished, and ended() then tells the user that the page
// stopped, unless the callback had already come.
void AuthorizationPageProcess::refuse(const char* reason)
{
    qCWarning(lcSignIn) << "the QR-login page's program" << reason << "; it is ended";
    m_refused = true;
    m_reports.clear();
    m_process->kill();
}

void AuthorizationPageProcess::handle(const QJsonObject& message)
{
    const QString type = message.value(u"type").toString();
    if (type == u"callback") {
        if (m_callbackHandled)
            return;
        // Set before the action runs, so a repeated callback is ignored until apply() brings
        // another link. The action may destroy this page, so no member is touched after it.
        m_callbackHandled = true;
        hide();
        if (m_onCallback)
            m_onCallback();
    } else if (type == u"failure") {
        if (m_callbackHandled || !m_onFailure)
            return;
        // Only the page's own two messages are shown.
        const QString text = message.value(u"message").toString();
        // Any text other than the stopped message, even a missing one, becomes the load failure.
        m_onFailure(text == AuthorizationPageMessages::pageStopped() ? text : AuthorizationPageMessages::loadFailed());
    } else if (type == u"open") {
        const std::chrono::nanoseconds now = m_clock.monotonicNow();
        // Each link pushes the paid-until time one interval on, counted from now if that time has
        // passed. Five links at 10 s bring it to 15 s, exactly five intervals ahead; a sixth would
        // make 16 s and is refused. At 11 s one more fits, since 16 - 11 is five again. A link
        // ignored below has used its share as well.
        const std::chrono::nanoseconds paidUntil = std::max(now, m_linksPaidUntil) + kLinkInterval;
        if (paidUntil - now > kLinksAtOnce * kLinkInterval) {
            refuse("asked to open more links than a user presses");
            return;
        }
        m_linksPaidUntil = paidUntil;
        const QUrl url(message.value(u"url").toString(), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() || (scheme != u"https" && scheme != u"http")) {
            qCWarning(lcSignIn) << "the QR-login page asked to open a link that is not a web page; ignored";
            return;
        }
        if (m_settings.openExternally)
            m_settings.openExternally(url);
    } else if (type == u"timer") {
        // Counted before the values are checked, so a malformed request uses up a delay too. After
        // the first link and one change of link two requests pass, and a third ends the program.
        if (++m_delaysAsked > m_loadsGiven) {
            refuse("asked for more delays than the page had loads");
            return;
        }
        // A missing or non-integer value becomes -1 and is dropped below; delays of 0 and of
        // exactly 60000 ms are accepted.
        const qint64 id = message.value(u"id").toInteger(-1);
        const qint64 delay = message.value(u"ms").toInteger(-1);
        if (id < 0 || delay < 0 || delay > kLongestDelayMs)
            return;
        m_clock.singleShot(std::chrono::milliseconds(delay), this, [this, id] {
            send({{QStringLiteral("type"), QStringLiteral("timer")}, {QStringLiteral("id"), id}});
        });
    }
}

void AuthorizationPageProcess::ended()
{
    // Keeps the failure from being reported twice.
    if (m_ended)
        return;
    m_ended = true;
    // Once the callback has come the page has done its work, so its program's end is no failure.
    if (m_callbackHandled || !m_onFailure)
        return;
    // Never started: as a page that could not load. Gone on its own: as a page whose process stopped.
    const bool started = m_process->error() != QProcess::FailedToStart;
    qCWarning(lcSignIn) << "the QR-login page's program" << (started ? "ended" : "did not start");
    m_onFailure(started ? AuthorizationPageMessages::pageStopped() : AuthorizationPageMessages::loadFailed());
}

// Leaves singleShot empty, because handle() puts the page's delays on m_clock itself.
AuthorizationPageSettings AuthorizationPageProcess::settings()
{
    const WeChatSettings& weChat = WeChatSettings::standard();
    AuthorizationPageSettings result;
    result.qrLoginHost = weChat.qrLoginHost;
    result.weChatDomain = weChat.weChatDomain;
    result.quickLoginHost = weChat.quickLoginHost;
    const QString extra = APIConfiguration::standard().extraCaCertificatesFile;
    if (!extra.isEmpty())
        result.extraAuthorities = QSslCertificate::fromPath(extra, QSsl::Pem);
    result.openExternally = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return result;
}

AuthorizationPage* AuthorizationPageProcess::make(const AuthorizationPageFields& fields, QWidget* parent, Clock& clock)
{
    const QString program = HelperProcess::location(QString::fromLatin1(programName));
    // Checked up front so that the caller gets null instead of a page that can only fail. A
    // program that passes but still does not start is reported through ended().
    if (!QFileInfo(program).isExecutable()) {
        qCWarning(lcSignIn) << "the QR-login page's program is missing:" << program;
        return nullptr;
    }
    return new AuthorizationPageProcess(program, settings(), fields, clock, parent);
}
