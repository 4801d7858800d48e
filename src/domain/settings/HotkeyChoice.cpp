/*
 * Supplies the preset hotkeys, the identifier of a choice, and its JSON form and hash. A choice is
 * a plain value, so a stored one need not be among the presets.
 */
#include "domain/settings/HotkeyChoice.h"

#include "domain/core/JsonDecode.h"

#include <QHashFunctions>

QString HotkeyChoice::id() const
{
    // The modifier flags are not part of the identifier, so choices that differ only in their
    // flags share one.
    return QString::number(keyCode) + u'-' + label;
}

// The flags are given in field order: control, option, command, shift. AppSettings takes its
// default hotkey from the front of this list, which therefore must not be empty.
const QList<HotkeyChoice>& HotkeyChoice::presets()
{
    // macOS virtual key codes: 38 is J, 40 is K, 49 is Space.
    static const QList<HotkeyChoice> choices{
        {rightCommandKeyCode, QStringLiteral("右 Command"), false, false, false, false},
        {38, QStringLiteral("⌃⌥J"), true, true, false, false},
        {40, QStringLiteral("⌃⌥K"), true, true, false, false},
        {49, QStringLiteral("⌃⌥Space"), true, true, false, false},
    };
    return choices;
}

QJsonObject HotkeyChoice::toJson() const
{
    return QJsonObject{
        {QStringLiteral("keyCode"), keyCode}, {QStringLiteral("label"), label},
        {QStringLiteral("control"), control}, {QStringLiteral("option"), option},
        {QStringLiteral("command"), command}, {QStringLiteral("shift"), shift},
    };
}

HotkeyChoice HotkeyChoice::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    HotkeyChoice choice;
    choice.keyCode = JsonDecode::requiredUInt16(object, u"keyCode");
    choice.label = JsonDecode::requiredString(object, u"label");
    choice.control = JsonDecode::requiredBool(object, u"control");
    choice.option = JsonDecode::requiredBool(object, u"option");
    choice.command = JsonDecode::requiredBool(object, u"command");
    choice.shift = JsonDecode::requiredBool(object, u"shift");
    return choice;
}

size_t qHash(const HotkeyChoice& choice, size_t seed)
{
    // Includes the label because operator== does.
    return qHashMulti(seed, choice.keyCode, choice.label, choice.control, choice.option, choice.command, choice.shift);
}
