#include "ui/webpage/WeChatAuthorizationView.h"

#include "ui/webpage/ExtraTrust.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace {

const QString kLoadFailed = AuthorizationPageMessages::loadFailed();
const QString kPageStopped = AuthorizationPageMessages::pageStopped();

// A navigation within this time after the user pressed a button or key in the page is one the user
// asked for (the web engine's own notion of a user gesture is not exposed); longer, and a page
// script moving on by itself could pass for the user.
constexpr qint64 kUserActivationMs = 1500;

} // namespace

class WeChatAuthorizationView::Page : public QWebEnginePage
{
public:
    Page(QWebEngineProfile* profile, WeChatAuthorizationView& owner) : QWebEnginePage(profile), m_owner(owner) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool) override
    {
        return m_owner.decideNavigation(url, type);
    }

private:
    WeChatAuthorizationView& m_owner;
};

WeChatAuthorizationView::WeChatAuthorizationView(AuthorizationPageSettings settings,
                                                 const AuthorizationPageFields& fields, QWidget* parent)
    : AuthorizationPage(parent), m_settings(std::move(settings)),
      // No storage name: off the record, so nothing of this page outlives it and nothing else is seen.
      m_profile(new QWebEngineProfile()), m_page(new Page(m_profile, *this)), m_view(new QWebEngineView(this)),
      m_quickLoginRequest(fields.quickLoginRequest), m_onCallback(fields.onCallback), m_onFailure(fields.onFailure)
{
    m_profile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QWebEngineScript style;
    style.setName(QStringLiteral("style"));
    style.setSourceCode(WeChatAuthorizationRules::styleScript(m_settings.qrLoginHost, m_settings.weChatDomain));
    style.setInjectionPoint(QWebEngineScript::DocumentReady);
    style.setRunsOnSubFrames(true);
    style.setWorldId(QWebEngineScript::ApplicationWorld);
    m_profile->scripts()->insert(style);

    connect(m_page, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
    connect(m_page, &QWebEnginePage::renderProcessTerminated, this, [this] {
        if (!m_callbackHandled)
            fail(kPageStopped);
    });
    connect(m_page, &QWebEnginePage::certificateError, this, [this](const QWebEngineCertificateError& error) {
        // What the engine's own store refused stays refused, except for a chain leading to one of the
        // extra authorities (the local stand-in's) that names the host.
        QWebEngineCertificateError answer = error;
        if (trustedByExtraAuthorities(error.certificateChain(), error.url().host(), m_settings.extraAuthorities))
            answer.acceptCertificate();
        else
            answer.rejectCertificate();
    });
    m_view->setPage(m_page);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    watchUserInput();
    load(fields.url);
}

WeChatAuthorizationView::~WeChatAuthorizationView()
{
    // The page must go before its profile.
    m_view->setPage(nullptr);
    delete m_page;
    delete m_profile;
}

QWebEnginePage* WeChatAuthorizationView::page() const
{
    return m_page;
}

void WeChatAuthorizationView::apply(const AuthorizationPageFields& fields)
{
    m_onCallback = fields.onCallback;
    m_onFailure = fields.onFailure;
    requestQuickLogin(fields.quickLoginRequest);
    load(fields.url);
}

void WeChatAuthorizationView::load(const QString& rawURL)
{
    if (m_loadedAuthorizationURL == rawURL)
        return;
    const std::optional<WeChatAuthorizationRules::Load> load =
        WeChatAuthorizationRules::load(rawURL, m_settings.qrLoginHost);
    if (!load)
        return;
    if (load->redirectNamed) {
        m_allowedRedirectHost = load->redirectHost;
        m_allowedRedirectPath = load->redirectPath;
    }
    m_loadedAuthorizationURL = rawURL;
    m_callbackHandled = false;
    m_view->show();

    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    m_page->load(QWebEngineHttpRequest(load->url));
    if (m_settings.singleShot) {
        m_settings.singleShot(loadLimit, this, [this, generation] {
            if (generation != m_loadGeneration || !m_loading)
                return;
            m_loading = false;
            ++m_loadGeneration;
            // Stopped by us, so the stop that follows is not taken for a cancelled load.
            m_page->triggerAction(QWebEnginePage::Stop);
            if (!m_callbackHandled)
                fail(kLoadFailed);
        });
    }
}

void WeChatAuthorizationView::requestQuickLogin(int request)
{
    if (request <= m_quickLoginRequest)
        return;
    m_quickLoginRequest = request;
    m_page->runJavaScript(QStringLiteral("location.reload();"), QWebEngineScript::ApplicationWorld);
}

bool WeChatAuthorizationView::decideNavigation(const QUrl& url, QWebEnginePage::NavigationType type)
{
    using WeChatAuthorizationRules::Navigation;
    const bool userFollowedLink = type == QWebEnginePage::NavigationTypeLinkClicked && m_lastUserInput.isValid() &&
                                  m_lastUserInput.elapsed() < kUserActivationMs;
    const Navigation decision = WeChatAuthorizationRules::decide(
        url, userFollowedLink,
        {m_settings.qrLoginHost, m_settings.weChatDomain, m_allowedRedirectHost, m_allowedRedirectPath});
    switch (decision) {
    case Navigation::captureCallback:
        if (!m_callbackHandled) {
            m_callbackHandled = true;
            m_view->hide();
            if (m_onCallback)
                m_onCallback();
        }
        return true;
    case Navigation::allow:
        return true;
    case Navigation::openExternally:
        // One press opens one link.
        m_lastUserInput.invalidate();
        if (m_settings.openExternally)
            m_settings.openExternally(url);
        return false;
    case Navigation::cancel:
        return false;
    }
    return false;
}

void WeChatAuthorizationView::loadingChanged(const QWebEngineLoadingInfo& info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        m_loading = true;
        watchUserInput();
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        if (info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            m_loading = false;
            if (!m_callbackHandled)
                fail(kLoadFailed);
            return;
        }
        // A page that came with an error status still came: it finished, as any page does.
        [[fallthrough]];
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        m_loading = false;
        if (!m_callbackHandled)
            m_page->runJavaScript(
                WeChatAuthorizationRules::styleScript(m_settings.qrLoginHost, m_settings.weChatDomain),
                QWebEngineScript::ApplicationWorld);
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // A cancelled load (our own policy's, a stop, a newer load): never reported.
        m_loading = false;
        return;
    }
}

void WeChatAuthorizationView::fail(const QString& message)
{
    if (m_onFailure)
        m_onFailure(message);
}

void WeChatAuthorizationView::watchUserInput()
{
    QWidget* input = m_view->focusProxy();
    if (!input || input == m_watchedInput)
        return;
    m_watchedInput = input;
    input->installEventFilter(this);
}

bool WeChatAuthorizationView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
        m_lastUserInput.start();
        break;
    default:
        break;
    }
    return AuthorizationPage::eventFilter(watched, event);
}
