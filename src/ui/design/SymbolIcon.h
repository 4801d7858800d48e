#pragma once

#include "ui/design/TWTokens.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRawFont>
#include <QRectF>
#include <QString>

class QPainter;

// Symbols drawn from the Material Icons font of the resource bundle (SymbolTable names the glyphs), so they
// look the same with every icon theme, or none. The font is read on first use, from
// the first candidate bundle (ResourceBundle) holding "Fonts/MaterialIcons-Regular.ttf"; without it symbols
// draw nothing. A symbol of size N, like a text of N pixels, is N pixels high: the glyph's live area (20 of
// the font's 24 units) spans N. Semibold is the glyph with its outline stroked 0.5 px wide. Main thread.
namespace SymbolIcon {

enum class Weight { regular, semibold };

// The symbol font at an em of 24 pixels; not valid when it could not be loaded.
const QRawFont& font();

// Whether the symbol font was loaded (loads it on the first call).
bool fontLoaded();

// Draws the symbol `name` N = `pixels` high, its shape centred in `frame`.
void paint(QPainter& painter, const QString& name, const QRectF& frame, const QColor& color, qreal pixels,
           Weight weight = Weight::regular);

// The symbol alone in a transparent image `pixels` square, the glyph's em filling it.
QImage image(const QString& name, const QColor& color, int pixels, Weight weight = Weight::regular);

// The symbol as an icon of any size, the glyph's em filling the icon's square; disabled, the colour is at
// 40 % of its opacity.
QIcon make(const QString& name, const QColor& color = TWTokens::brandBlue, Weight weight = Weight::regular);

} // namespace SymbolIcon
