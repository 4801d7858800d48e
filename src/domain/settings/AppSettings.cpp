/*
 * Converts the preferences to and from one JSON object. Reading starts from a default record and
 * replaces a field only when its key holds a value, while the hotkey and the habits convert
 * themselves as nested objects. A decoding error leaves through the exception, so the caller never
 * receives a half-filled record.
 */
#include "domain/settings/AppSettings.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/JsonEncode.h"

namespace {

// Keeps the default unless the key holds a value, which must then decode.
template<typename T, typename Convert>
void readIfPresent(const QJsonObject& object, QStringView key, T& field, Convert convert)
{
    // A failing conversion throws before the assignment, so the field is either fully replaced or
    // untouched.
    if (auto value = JsonDecode::optional(object, key, convert))
        field = std::move(*value);
}

} // namespace

QJsonObject AppSettings::toJson() const
{
    QJsonObject object{
        {QStringLiteral("inputMode"), rawValue(inputMode)},
        {QStringLiteral("recognitionStrategy"), rawValue(recognitionStrategy)},
        {QStringLiteral("hotkey"), hotkey.toJson()},
        {QStringLiteral("launchAtLogin"), launchAtLogin},
        {QStringLiteral("silentLaunch"), silentLaunch},
        {QStringLiteral("restoreClipboard"), restoreClipboard},
        {QStringLiteral("autoUpdateEnabled"), autoUpdateEnabled},
        {QStringLiteral("habit"), habit.toJson()},
    };
    JsonEncode::insertIfPresent(object, QStringLiteral("selectedMicrophoneID"), selectedMicrophoneID);
    JsonEncode::insertIfPresent(object, QStringLiteral("selectedMicrophoneUID"), selectedMicrophoneUID);
    // Tested first because the identifier has to be dereferenced for its conversion.
    if (selectedRoleID)
        object.insert(QStringLiteral("selectedRoleID"), JsonEncode::uuid(*selectedRoleID));
    return object;
}

AppSettings AppSettings::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    AppSettings settings;
    // The lambda hands the lookup to the decoder. A stored "Direct" matches no case and fails the
    // record, whereas a missing key leaves lightFormatting in place.
    readIfPresent(object, u"inputMode", settings.inputMode,
                  [](const QJsonValue& v) { return JsonDecode::enumeration(v, inputModeFromRawValue); });
    readIfPresent(object, u"recognitionStrategy", settings.recognitionStrategy,
                  [](const QJsonValue& v) { return JsonDecode::enumeration(v, recognitionStrategyFromRawValue); });
    readIfPresent(object, u"hotkey", settings.hotkey, HotkeyChoice::fromJson);
    readIfPresent(object, u"launchAtLogin", settings.launchAtLogin, JsonDecode::boolean);
    readIfPresent(object, u"silentLaunch", settings.silentLaunch, JsonDecode::boolean);
    readIfPresent(object, u"restoreClipboard", settings.restoreClipboard, JsonDecode::boolean);
    readIfPresent(object, u"autoUpdateEnabled", settings.autoUpdateEnabled, JsonDecode::boolean);
    // These three have no default to protect, so the result is assigned directly and an absent key
    // gives nullopt.
    settings.selectedMicrophoneID = JsonDecode::optionalString(object, u"selectedMicrophoneID");
    settings.selectedMicrophoneUID = JsonDecode::optionalString(object, u"selectedMicrophoneUID");
    settings.selectedRoleID = JsonDecode::optionalUuid(object, u"selectedRoleID");
    readIfPresent(object, u"habit", settings.habit, HabitSettings::fromJson);
    return settings;
}
