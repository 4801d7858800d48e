/*
 * Shows a page's symbol in a fixed square and marks selection by the symbol's weight alone,
 * leaving its colour untouched.
 */
#include "ui/design/NavigationIcon.h"

#include "ui/design/SymbolTable.h"

// symbolName is static, so it can supply the base class's argument before m_page is initialised.
NavigationIcon::NavigationIcon(AppPage page, bool selected, const QColor& color, QWidget* parent)
    : SymbolLabel(symbolName(page), symbolPixels, color, parent), m_page(page)
{
    setFixedSize(side, side);
    // Going through the setter sets the flag and the weight together from the start.
    setSelected(selected);
}

QString NavigationIcon::symbolName(AppPage page)
{
    switch (page) {
    case AppPage::home:
        return QStringLiteral("house");
    case AppPage::models:
        return QStringLiteral("circle.grid.2x2");
    case AppPage::inputModes:
        return QStringLiteral("mic");
    case AppPage::roles:
        return QStringLiteral("person.crop.square");
    case AppPage::materials:
        return QStringLiteral("doc");
    case AppPage::glossary:
        return QStringLiteral("book.closed");
    case AppPage::settings:
        return QStringLiteral("gearshape");
    }
    // Reached only by a value that matches none of the cases; leaving out a default label lets the
    // compiler warn about a new page.
    return SymbolTable::fallbackName;
}

void NavigationIcon::setSelected(bool selected)
{
    m_selected = selected;
    setWeight(selected ? SymbolIcon::Weight::semibold : SymbolIcon::Weight::regular);
}
