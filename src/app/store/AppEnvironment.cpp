#include "app/store/AppEnvironment.h"

#include "domain/core/Clock.h"

AppEnvironment::AppEnvironment() : clock(&Clock::system())
{
    service.baseURL = QUrl(QStringLiteral("https://127.0.0.1:1/"));
    service.trustedUpdateHost = QStringLiteral("127.0.0.1");
}
