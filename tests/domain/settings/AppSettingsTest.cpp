/*
 * Checks how AppSettings is read from and written to JSON, together with the hotkey presets and
 * the raw values of the enumerations. Reading starts from the defaults: an absent or null
 * top-level key leaves its field alone, while a single bad value makes the whole record throw.
 * customised() serves as the counterpart to the default record in the decoding, key-count and
 * read-back tests. Raw values and hotkey identities are compared as literal text, so renaming or
 * reordering a case shows up as a failure.
 */
#include "domain/core/JsonTestHelpers.h"

#include "domain/settings/AppPage.h"
#include "domain/settings/AppSettings.h"

#include "support/TestSupport.h"

#include <QSet>

using namespace Qt::Literals::StringLiterals;

// Failures print the record as its JSON.
void PrintTo(const AppSettings& settings, std::ostream* os)
{
    *os << QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

namespace {

// Every field away from its default.
AppSettings customised()
{
    AppSettings settings;
    settings.inputMode = InputMode::direct;
    settings.recognitionStrategy = RecognitionStrategy::localOnly;
    // Preset 0 is the default hotkey, so the second one, ⌃⌥J, is taken to differ from it.
    settings.hotkey = HotkeyChoice::presets().at(1);
    settings.launchAtLogin = true;
    settings.silentLaunch = true;
    settings.restoreClipboard = false;
    settings.autoUpdateEnabled = false;
    // Text even though it looks like a number; a JSON number for this key is refused on reading.
    settings.selectedMicrophoneID = u"73"_s;
    settings.selectedMicrophoneUID = u"alsa_input.usb-mic"_s;
    settings.selectedRoleID = QUuid::fromString(u"6f9619ff-8b86-d011-b42d-00c04fc964ff"_s);
    // Two of habit's seven texts change. The other five keep their defaults, which the "every key
    // set" row below has to spell out because a habit must be complete.
    settings.habit.languageStyle = u"正式"_s;
    settings.habit.notes = u"少用感叹号"_s;
    return settings;
}

} // namespace

TEST(AppSettingsDecoding, MissingOrNullKeysKeepTheirDefaultsAndUnknownKeysAreIgnored)
{
    struct Row
    {
        const char* name;
        const char* json;
        // Applied to a default record to give the expected one, so a row states only what its JSON
        // should alter.
        std::function<void(AppSettings&)> change;
    };
    // Keys are matched by exact case: "InputMode" counts as unknown, and so its value 5 is ignored
    // instead of failing as a bad input mode. The last row replaces the expected record as a
    // whole, which ties customised() to a literal JSON text.
    const Row rows[] = {
        {"empty object", "{}", [](AppSettings&) {}},
        {"every key null",
         R"({"inputMode": null, "recognitionStrategy": null, "hotkey": null, "launchAtLogin": null,
             "silentLaunch": null, "restoreClipboard": null, "autoUpdateEnabled": null,
             "selectedMicrophoneID": null, "selectedMicrophoneUID": null, "selectedRoleID": null, "habit": null})",
         [](AppSettings&) {}},
        {"one key present", R"({"launchAtLogin": true})", [](AppSettings& s) { s.launchAtLogin = true; }},
        {"unknown keys", R"({"futureOption": {"x": 1}, "silentLaunch": true, "InputMode": 5})",
         [](AppSettings& s) { s.silentLaunch = true; }},
        {"device without role", R"({"selectedMicrophoneUID": "mic-1", "restoreClipboard": false})",
         [](AppSettings& s) {
             s.selectedMicrophoneUID = u"mic-1"_s;
             s.restoreClipboard = false;
         }},
        {"every key set",
         R"({"inputMode": "direct", "recognitionStrategy": "localOnly",
             "hotkey": {"keyCode": 38, "label": "⌃⌥J", "control": true, "option": true, "command": false, "shift": false},
             "launchAtLogin": true, "silentLaunch": true, "restoreClipboard": false, "autoUpdateEnabled": false,
             "selectedMicrophoneID": "73", "selectedMicrophoneUID": "alsa_input.usb-mic",
             "selectedRoleID": "6f9619ff-8b86-d011-b42d-00c04fc964ff",
             "habit": {"languageStyle": "正式", "fillerWords": "适度清理", "wordingRetention": "尽量保留原词",
                       "listStyle": "需要时用列表", "punctuation": "标准", "connectors": "适度保留", "notes": "少用感叹号"}})",
         [](AppSettings& s) { s = customised(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppSettings expected;
        row.change(expected);
        // The whole record is compared, so a key that also disturbed some other field would be
        // noticed.
        EXPECT_EQ(AppSettings::fromJson(json(row.json)), expected);
    }
}

// No value is repaired or skipped: the first row pairs a bad input mode with a valid
// launchAtLogin, and the valid key does not rescue the record.
TEST(AppSettingsDecoding, AnyBadValueFailsTheWholeRecord)
{
    struct Row
    {
        const char* name;
        const char* json;
    };
    // Leniency stops at the top-level keys. Once a hotkey or habit is present, all its members
    // must be there with the right type, so even a null label fails. Key code 65590 is 65536 + 54
    // and would become 54, the right Command key, if cut to 16 bits, so it must be refused, not
    // wrapped. QUuid::fromString alone would accept the role in braces, so the reader has to be
    // stricter than that. A null in place of the whole record fails, unlike a null for one key.
    const Row rows[] = {
        {"unknown input mode", R"({"inputMode": "fancy", "launchAtLogin": true})"},
        {"input mode in the wrong case", R"({"inputMode": "Direct"})"},
        {"unknown strategy", R"({"recognitionStrategy": "cloudOnly"})"},
        {"strategy as a number", R"({"recognitionStrategy": 2})"},
        {"Boolean as a string", R"({"launchAtLogin": "true"})"},
        {"Boolean as a number", R"({"restoreClipboard": 1})"},
        {"hotkey without modifier keys", R"({"hotkey": {"keyCode": 40, "label": "⌃⌥K"}})"},
        {"hotkey without shift",
         R"({"hotkey": {"keyCode": 38, "label": "⌃⌥J", "control": true, "option": true, "command": false}})"},
        {"hotkey without label",
         R"({"hotkey": {"keyCode": 54, "control": false, "option": false, "command": false, "shift": false}})"},
        {"hotkey label null",
         R"({"hotkey": {"keyCode": 54, "label": null, "control": false, "option": false, "command": false, "shift": false}})"},
        {"hotkey key code beyond 16 bits",
         R"({"hotkey": {"keyCode": 65590, "label": "x", "control": false, "option": false, "command": false, "shift": false}})"},
        {"hotkey key code negative",
         R"({"hotkey": {"keyCode": -1, "label": "x", "control": false, "option": false, "command": false, "shift": false}})"},
        {"hotkey key code as text",
         R"({"hotkey": {"keyCode": "54", "label": "x", "control": false, "option": false, "command": false, "shift": false}})"},
        {"hotkey as a string", R"({"hotkey": "54-右 Command"})"},
        {"habit with one key", R"({"habit": {"languageStyle": "自然"}})"},
        {"habit with a number",
         R"({"habit": {"languageStyle": "自然", "fillerWords": "适度清理", "wordingRetention": "尽量保留原词",
                       "listStyle": "需要时用列表", "punctuation": "标准", "connectors": "适度保留", "notes": 5}})"},
        {"role that is not a UUID", R"({"selectedRoleID": "not-a-uuid"})"},
        {"role in braces", R"({"selectedRoleID": "{6f9619ff-8b86-d011-b42d-00c04fc964ff}"})"},
        {"microphone identifier as a number", R"({"selectedMicrophoneID": 73})"},
        {"top level array", "[]"},
        {"top level string", R"("settings")"},
        {"top level null", "null"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(throwsDecodingError([&] { AppSettings::fromJson(json(row.json)); }));
    }
}

TEST(AppSettingsEncoding, WritesEveryKeyButTheAbsentOptionalOnes)
{
    const QJsonObject defaults = AppSettings().toJson();
    QStringList keys = defaults.keys();
    // Eight keys in sorted order. The microphone ID, microphone UID and role are optional and
    // unset here, so they are left out instead of being written as null.
    EXPECT_EQ(keys, (QStringList{u"autoUpdateEnabled"_s, u"habit"_s, u"hotkey"_s, u"inputMode"_s, u"launchAtLogin"_s,
                                 u"recognitionStrategy"_s, u"restoreClipboard"_s, u"silentLaunch"_s}));
    EXPECT_EQ(defaults.value(u"inputMode"), QJsonValue(u"lightFormatting"_s));
    EXPECT_EQ(defaults.value(u"hotkey"),
              json(R"({"keyCode": 54, "label": "右 Command", "control": false, "option": false, "command": false,
                       "shift": false})"));
    EXPECT_EQ(defaults.value(u"habit").toObject().size(), 7);

    const QJsonObject full = customised().toJson();
    // The eight keys of the default record plus the three optional ones, which are all set here.
    EXPECT_EQ(full.size(), 11);
    // Written in upper case although it was read from lower case; reading takes lower case too, as
    // the decoding rows show.
    EXPECT_EQ(full.value(u"selectedRoleID"), QJsonValue(u"6F9619FF-8B86-D011-B42D-00C04FC964FF"_s));
    EXPECT_EQ(full.value(u"selectedMicrophoneID"), QJsonValue(u"73"_s));
}

TEST(AppSettingsEncoding, ReadsBackEqual)
{
    // Covers the record both with the optional keys left out and with all of them written.
    for (const AppSettings& settings : {AppSettings(), customised()}) {
        EXPECT_EQ(AppSettings::fromJson(settings.toJson()), settings);
        // Through text as well, as the file holds it.
        const QByteArray text = QJsonDocument(settings.toJson()).toJson();
        EXPECT_EQ(AppSettings::fromJson(QJsonDocument::fromJson(text).object()), settings);
    }
}

TEST(HotkeyChoice, PresetsInOrderWithTheirIdentities)
{
    QStringList ids;
    for (const HotkeyChoice& choice : HotkeyChoice::presets())
        ids << choice.id();
    // An identity is the key code, a hyphen and the label. Changing a preset's label therefore
    // changes its identity as well.
    EXPECT_EQ(ids, (QStringList{u"54-右 Command"_s, u"38-⌃⌥J"_s, u"40-⌃⌥K"_s, u"49-⌃⌥Space"_s}));

    const HotkeyChoice& rightCommand = HotkeyChoice::presets().at(0);
    EXPECT_EQ(AppSettings().hotkey, rightCommand);
    EXPECT_TRUE(rightCommand.isRightCommand());
    // The right Command key is itself the hotkey, so even the command flag stays off; the flags
    // describe modifiers held along with a key.
    EXPECT_FALSE(rightCommand.control || rightCommand.option || rightCommand.command || rightCommand.shift);
    // Starts at 1 to skip right Command. The remaining presets are all chords of control and
    // option, without command or shift.
    for (qsizetype i = 1; i < HotkeyChoice::presets().size(); ++i) {
        const HotkeyChoice& chord = HotkeyChoice::presets().at(i);
        EXPECT_FALSE(chord.isRightCommand());
        EXPECT_TRUE(chord.control && chord.option && !chord.command && !chord.shift) << chord.id().toStdString();
    }
}

TEST(HotkeyChoice, EqualityAndHashingCoverAllSixFields)
{
    // The copies below differ from this preset in the label alone or in shift alone, so an
    // equality that looked only at the key code would fail.
    const HotkeyChoice preset = HotkeyChoice::presets().at(1);
    HotkeyChoice relabelled = preset;
    relabelled.label = u"Ctrl+Alt+J"_s;
    HotkeyChoice withShift = preset;
    withShift.shift = true;

    EXPECT_EQ(HotkeyChoice(preset), preset);
    // Equal values must hash alike, or a QSet could hold the same choice twice. Unequal hashes are
    // not demanded of different values, since collisions are allowed.
    EXPECT_EQ(qHash(HotkeyChoice(preset)), qHash(preset));
    EXPECT_NE(relabelled, preset);
    EXPECT_NE(withShift, preset);
    const QSet<HotkeyChoice> set{preset, relabelled, withShift, HotkeyChoice(preset)};
    // Four values go in, and the last equals the first, so three remain.
    EXPECT_EQ(set.size(), 3);
}

TEST(SettingsEnumerations, RawValuesAreCaseSensitiveAndCasesKeepTheirOrder)
{
    QStringList pages;
    for (AppPage page : allAppPages())
        pages << rawValue(page);
    // Pins both the spelling of the raw values and the order of the pages.
    EXPECT_EQ(pages, (QStringList{u"home"_s, u"models"_s, u"inputModes"_s, u"roles"_s, u"materials"_s, u"glossary"_s,
                                  u"settings"_s}));
    // Each raw value must lead back to its own page. Case and surrounding blanks are not forgiven:
    // "Home" and "home " give no page.
    for (AppPage page : allAppPages())
        EXPECT_EQ(appPageFromRawValue(rawValue(page)), page);
    EXPECT_EQ(appPageFromRawValue(u"Home"_s), std::nullopt);
    EXPECT_EQ(appPageFromRawValue(u"home "_s), std::nullopt);

    EXPECT_EQ(allInputModes(), (QList<InputMode>{InputMode::direct, InputMode::lightFormatting}));
    EXPECT_EQ(inputModeFromRawValue(u"lightFormatting"_s), InputMode::lightFormatting);
    EXPECT_EQ(inputModeFromRawValue(u"lightformatting"_s), std::nullopt);

    QStringList strategies;
    for (RecognitionStrategy strategy : allRecognitionStrategies()) {
        strategies << rawValue(strategy);
        EXPECT_EQ(recognitionStrategyFromRawValue(rawValue(strategy)), strategy);
    }
    EXPECT_EQ(strategies, (QStringList{u"onlineFirst"_s, u"localFirst"_s, u"onlineOnly"_s, u"localOnly"_s}));
    EXPECT_EQ(recognitionStrategyFromRawValue(u""_s), std::nullopt);
}
