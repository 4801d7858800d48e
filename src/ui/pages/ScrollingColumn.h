#pragma once

#include <QString>

class QScrollArea;
class QVBoxLayout;
class QWidget;

// The body of a page that scrolls: a frameless scroll area filling the page, holding one column with the pages'
// margins (28 px) and spacing (18 px). The area takes no focus: Tab moves through the controls and the area
// scrolls to each.
struct ScrollingColumn
{
    QScrollArea* scroll;
    QWidget* content;
    QVBoxLayout* column;

    static ScrollingColumn make(QWidget& page, const QString& contentName);
};
