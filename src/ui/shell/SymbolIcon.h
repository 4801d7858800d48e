#pragma once

#include <QIcon>
#include <QString>

// The few symbols the tray and the account dialogs show ("waveform", "mic.fill", "ellipsis.bubble",
// "person.crop.circle.badge.exclamationmark"), drawn in code so they look the same with every icon
// theme, or none.
namespace SymbolIcon {
QIcon make(const QString& symbolName);
}
