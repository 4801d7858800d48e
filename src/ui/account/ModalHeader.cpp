/*
 * Lays out the dialogs' title row and paints a one-pixel divider along its bottom edge. The close
 * action goes straight on to the close button, and modalHeader() simply wraps the constructor.
 */
#include "ui/account/ModalHeader.h"

#include "ui/design/MacModalCloseButton.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

ModalHeader::ModalHeader(const QString& title, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_close(new MacModalCloseButton(std::move(close), this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 18, 22, 14);
    row->addWidget(m_close, 0, Qt::AlignVCenter);
    auto* label = new QLabel(title, this);
    label->setFont(TWFonts::system(19, QFont::DemiBold));
    TWText::setColor(*label, TWTokens::mainText);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch();
    // Takes the width the dialog gives but keeps to the height of its hint, so spare height goes
    // to the dialog's body.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ModalHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), TWTokens::divider);
}

ModalHeader* modalHeader(const QString& title, std::function<void()> close, QWidget* parent)
{
    return new ModalHeader(title, std::move(close), parent);
}
