#pragma once

#include "ui/account/AuthorizationPage.h"

class Clock;

// Makes the sign-in dialog's QR-login page from the web-page module, loading the module (and with it
// the web engine) the first time. The module is found in ZOVEVIDE_MODULES_DIR, else in
// <prefix>/lib/zovevide beside the application's <prefix>/bin. Main thread.
class AuthorizationPageLoader
{
public:
    // Null when the module cannot be loaded (the reason is logged).
    static AuthorizationPage* make(const AuthorizationPageFields& fields, QWidget* parent, Clock& clock);

    static QString modulePath();
    // The page's settings as the application gives them: WeChat's hosts, the extra certificate
    // authorities the service's client trusts, the default browser, the clock.
    static AuthorizationPageSettings settings(Clock& clock);
};
