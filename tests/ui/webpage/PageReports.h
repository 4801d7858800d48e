#pragma once

#include "ui/account/AuthorizationPage.h"

#include <QStringList>

// What a QR-login page under test reported, and the fields that make it report here.
struct PageReports
{
    int callbacks = 0;
    QStringList failures;

    AuthorizationPageFields fields(const QString& url, int quickLogin = 0)
    {
        AuthorizationPageFields result;
        result.url = url;
        result.onCallback = [this] { ++callbacks; };
        result.onFailure = [this](const QString& message) { failures.append(message); };
        result.quickLoginRequest = quickLogin;
        return result;
    }
};
