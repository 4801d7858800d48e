/*
 * Sizes a button by its text alone: one 24 px wide and 15 px high gives 40 by 21 px.
 */
#include "ui/pages/settings/SmallButton.h"

#include <QFontMetrics>

SmallButton::SmallButton(const QString& text, QWidget* parent) : QPushButton(text, parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SmallButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(text()) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}
