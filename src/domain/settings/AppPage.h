#pragma once

#include <QList>
#include <QString>

#include <optional>

// The pages of the main window; a page's identity is its raw value.
enum class AppPage {
    home,
    models,
    inputModes,
    roles,
    materials,
    glossary,
    settings,
};

// The raw value is the case name; matching is case-sensitive.
std::optional<AppPage> appPageFromRawValue(const QString& text);
QString rawValue(AppPage value);
// Every case, in declaration order.
const QList<AppPage>& allAppPages();
