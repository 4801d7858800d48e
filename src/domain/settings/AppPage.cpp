/*
 * Maps the main window's pages to and from their text. The switch in rawValue is the one place
 * where the names are spelled out; reading a name tries each page of allAppPages against it and
 * gives nullopt when none matches.
 */
#include "domain/settings/AppPage.h"

std::optional<AppPage> appPageFromRawValue(const QString& text)
{
    for (AppPage value : allAppPages()) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

QString rawValue(AppPage value)
{
    switch (value) {
    case AppPage::home:
        return QStringLiteral("home");
    case AppPage::models:
        return QStringLiteral("models");
    case AppPage::inputModes:
        return QStringLiteral("inputModes");
    case AppPage::roles:
        return QStringLiteral("roles");
    case AppPage::materials:
        return QStringLiteral("materials");
    case AppPage::glossary:
        return QStringLiteral("glossary");
    case AppPage::settings:
        return QStringLiteral("settings");
    }
    // Only reached through a value cast from outside the enumeration.
    return {};
}

const QList<AppPage>& allAppPages()
{
    // Built once, on the first call, and shared by later callers. A page missing from this list
    // could not be found by appPageFromRawValue, even with a name in the switch.
    static const QList<AppPage> cases{AppPage::home,      AppPage::models,   AppPage::inputModes, AppPage::roles,
                                      AppPage::materials, AppPage::glossary, AppPage::settings};
    return cases;
}
