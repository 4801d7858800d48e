/*
 * Stacks two wrapping labels in one column without outer margins, so the block adds no space
 * around its texts and the layout that holds it decides the distances.
 */
#include "ui/editor/LibraryHeading.h"

#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/WrappingLabel.h"

#include <QVBoxLayout>

LibraryHeading::LibraryHeading(const QString& title, const QString& subtitle, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // Both labels are children of this widget and are deleted with it, so the plain pointers kept
    // to them need no cleanup of their own.
    m_title = new WrappingLabel(title, this);
    m_title->setFont(TWFonts::system(24, QFont::DemiBold));
    TWText::setColor(*m_title, FixedColors::libraryHeadingTitle);
    column->addWidget(m_title);
    m_subtitle = new WrappingLabel(subtitle, this);
    m_subtitle->setFont(TWFonts::system(12));
    TWText::setColor(*m_subtitle, FixedColors::libraryHeadingSubtitle);
    column->addWidget(m_subtitle);
}

LibraryHeading* heading(const QString& title, const QString& subtitle, QWidget* parent)
{
    return new LibraryHeading(title, subtitle, parent);
}
