/*
 * Builds a scrolling page as page, scroll area, content and column, and returns plain pointers to
 * the last three, which Qt's parent ownership deletes along with the page.
 */
#include "ui/pages/ScrollingColumn.h"

#include <QFrame>
#include <QScrollArea>
#include <QVBoxLayout>

ScrollingColumn ScrollingColumn::make(QWidget& page, const QString& contentName)
{
    page.setAutoFillBackground(true);
    auto* outer = new QVBoxLayout(&page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(&page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);

    // Has no parent until setWidget() hands it to the scroll area.
    auto* content = new QWidget;
    content->setObjectName(contentName);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(18);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    return {scroll, content, column};
}
