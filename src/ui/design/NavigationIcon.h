#pragma once

#include "domain/settings/AppPage.h"
#include "ui/design/SymbolLabel.h"

// The symbol of a page in the sidebar: 17 px, semibold while its page is selected, regular otherwise, in a
// frame of exactly 20 × 20 whatever the symbol's shape. The colour is the entry's, given by the caller.
// Hidden from assistive technology: the entry beside it carries the page's title. Main thread.
class NavigationIcon : public SymbolLabel
{
    Q_OBJECT
    Q_DISABLE_COPY(NavigationIcon)
public:
    static constexpr int side = 20;
    static constexpr int symbolPixels = 17;

    NavigationIcon(AppPage page, bool selected, const QColor& color, QWidget* parent = nullptr);

    // "house", "circle.grid.2x2", "mic", "person.crop.square", "doc", "book.closed", "gearshape".
    static QString symbolName(AppPage page);

    AppPage page() const { return m_page; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    QSize sizeHint() const override { return {side, side}; }

private:
    AppPage m_page;
    bool m_selected = false;
};
