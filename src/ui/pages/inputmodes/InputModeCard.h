#pragma once

#include "domain/settings/InputMode.h"

#include <QAbstractButton>

class QLabel;
class SymbolLabel;

// One card of the input-modes page, a button as a whole: a 44 px tile with the mode's symbol, the selection mark at
// the trailing end, the title (17 px semibold) and the detail (13 px, wrapped), on white with corners of radius 12,
// outlined 2 px in the brand blue while selected, else 1 px in the divider colour. Selection follows setSelected()
// alone: a click only emits clicked(). Main thread.
class InputModeCard : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(InputModeCard)
public:
    static constexpr int padding = 20;
    static constexpr int spacing = 16;
    // The content's least height, inside the padding.
    static constexpr int minimumContentHeight = 150;
    static constexpr qreal cornerRadius = 12;
    static constexpr int tileSize = 44;
    static constexpr qreal tileRadius = 10;
    static constexpr int symbolPixels = 20;
    // The mark has no size of its own: the platform's default text size.
    static constexpr int markPixels = 13;

    InputModeCard(InputMode mode, const QString& title, const QString& detail, const QString& symbol,
                  QWidget* parent = nullptr);

    InputMode mode() const { return m_mode; }
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected);

    QLabel* titleLabel() const { return m_title; }
    QLabel* detailLabel() const { return m_detail; }
    SymbolLabel* mark() const { return m_mark; }
    SymbolLabel* symbolLabel() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent* event) override;
    // The store decides the selection, not the click.
    void nextCheckState() override {}

private:
    InputMode m_mode;
    SymbolLabel* m_symbol;
    SymbolLabel* m_mark;
    QLabel* m_title;
    QLabel* m_detail;
};
