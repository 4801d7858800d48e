/*
 * Maps the input modes to and from the text kept in the settings and in history items. Reading
 * compares the text with the rawValue of each listed mode, so the list and the switch must cover
 * the same cases.
 */
#include "domain/settings/InputMode.h"

std::optional<InputMode> inputModeFromRawValue(const QString& text)
{
    for (InputMode value : allInputModes()) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

QString rawValue(InputMode value)
{
    switch (value) {
    case InputMode::direct:
        return QStringLiteral("direct");
    case InputMode::lightFormatting:
        return QStringLiteral("lightFormatting");
    }
    // Only reached through a value cast from outside the enumeration.
    return {};
}

const QList<InputMode>& allInputModes()
{
    static const QList<InputMode> cases{InputMode::direct, InputMode::lightFormatting};
    return cases;
}
