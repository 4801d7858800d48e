#pragma once

#include "domain/settings/HabitSettings.h"
#include "domain/settings/HotkeyChoice.h"
#include "domain/settings/InputMode.h"
#include "domain/recognition/RecognitionStrategy.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUuid>

#include <optional>

// The user's preferences, stored in "settings.json".
struct AppSettings
{
    InputMode inputMode = InputMode::lightFormatting;
    RecognitionStrategy recognitionStrategy = RecognitionStrategy::onlineFirst;
    HotkeyChoice hotkey = HotkeyChoice::presets().constFirst();
    bool launchAtLogin = false;
    bool silentLaunch = false;
    bool restoreClipboard = true;
    bool autoUpdateEnabled = true;
    // Decimal form of the chosen input device's numeric identifier.
    std::optional<QString> selectedMicrophoneID;
    std::optional<QString> selectedMicrophoneUID;
    std::optional<QUuid> selectedRoleID;
    HabitSettings habit;

    // Every key, except that the three optional ones are left out while absent.
    QJsonObject toJson() const;
    // Lenient at the top level (a missing or null key keeps its default, unknown keys are ignored),
    // strict everywhere else: a wrong type, an unknown enumeration value or an incomplete hotkey or
    // habit object fails the whole record with a DecodingError, as does a top level that is not an object.
    static AppSettings fromJson(const QJsonValue& json);

    bool operator==(const AppSettings&) const = default;
};
