#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <cstddef>

// The key (a macOS virtual key code, kept as stored) and modifiers that start and stop a recording.
// Key code 54 is the right Command key, whose modifier flags carry no meaning; any other choice is
// that key together with exactly the flagged modifiers.
struct HotkeyChoice
{
    static constexpr quint16 rightCommandKeyCode = 54;

    quint16 keyCode = 0;
    QString label;
    bool control = false;
    bool option = false;
    bool command = false;
    bool shift = false;

    // "54-右 Command": the decimal key code, a hyphen, the label.
    QString id() const;
    bool isRightCommand() const { return keyCode == rightCommandKeyCode; }

    // The four choices offered by the settings page; the first is the default hotkey.
    static const QList<HotkeyChoice>& presets();

    QJsonObject toJson() const;
    // All six keys are required; there is no fallback for partial objects.
    static HotkeyChoice fromJson(const QJsonValue& json);

    // Over all six fields: two choices that differ only in their label are different.
    bool operator==(const HotkeyChoice&) const = default;
};

size_t qHash(const HotkeyChoice& choice, size_t seed = 0);
