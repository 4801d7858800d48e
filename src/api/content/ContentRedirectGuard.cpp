#include "api/content/ContentRedirectGuard.h"

#include <QNetworkRequest>

void ContentRedirectGuard::guard(QNetworkRequest& request) const
{
    // Qt follows redirects unless told otherwise; the request's policy overrides its manager's.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
}
