#pragma once

#include "ui/shell/TWTokens.h"

#include <QColor>
#include <QIcon>
#include <QString>

// The few symbols the tray and the account views show ("waveform", "mic.fill", "ellipsis.bubble",
// "person.crop.circle.badge.exclamationmark", "person.crop.circle", "person.fill",
// "exclamationmark.circle", "chevron.right"), drawn in code so they look the same with every icon
// theme, or none.
namespace SymbolIcon {
QIcon make(const QString& symbolName, const QColor& color = TWTokens::brandBlue);
}
