#pragma once

#include <QIcon>
#include <QString>

// The few symbols the tray shows ("waveform", "mic.fill", "ellipsis.bubble"), drawn in code so
// they look the same with every icon theme, or none.
namespace SymbolIcon {
QIcon make(const QString& symbolName);
}
