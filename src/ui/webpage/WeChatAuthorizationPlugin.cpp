// The module the sign-in dialog loads the first time it shows a QR-login page.
#include "ui/webpage/WeChatAuthorizationView.h"

#include <QObject>

class WeChatAuthorizationPlugin : public QObject, public AuthorizationPageFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID AuthorizationPageFactory_iid)
    Q_INTERFACES(AuthorizationPageFactory)
public:
    AuthorizationPage* create(const AuthorizationPageSettings& settings, const AuthorizationPageFields& fields,
                              QWidget* parent) override
    {
        return new WeChatAuthorizationView(settings, fields, parent);
    }
};

#include "WeChatAuthorizationPlugin.moc"
