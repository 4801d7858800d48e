#pragma once

class QNetworkRequest;

// Refuses every HTTP redirect of the requests it guards: the 3xx answer itself becomes the reply,
// so the content is only ever taken from the address it was asked at. Stateless.
class ContentRedirectGuard
{
public:
    void guard(QNetworkRequest& request) const;
};
