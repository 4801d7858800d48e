#pragma once

#include <QList>
#include <QString>

#include <optional>

// How a recognised text is post-processed before it is typed.
enum class InputMode {
    direct,
    lightFormatting,
};

// The raw value is the case name; matching is case-sensitive.
std::optional<InputMode> inputModeFromRawValue(const QString& text);
QString rawValue(InputMode value);
// Every case, in declaration order.
const QList<InputMode>& allInputModes();
