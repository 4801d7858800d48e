/*
 * Checks what the store holds after reading its four JSON files at start, and what it does to
 * those files. Each test puts files in place first, then starts a store through the harness, and
 * compares the published values with the bytes on disk. A missing or damaged file gives defaults
 * and is not written. Two values are put right while loading: the label of the right Command
 * hotkey, which is not saved until the next assignment, and a microphone stored by number only,
 * which is saved at once.
 */
#include "app/store/StoreHarness.h"

#include "domain/library/CorrectionEntry.h"
#include "domain/library/GlossaryEntry.h"
#include "domain/core/JsonEncode.h"
#include "domain/recognition/UsageStatistics.h"
#include "platform/audio/AudioRecorder.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

namespace {

// The files the tests look for when nothing may have been written. A further file read by the
// store has to be added here, or an unwanted write of it goes unnoticed.
const QStringList storedFiles{u"settings.json"_s, u"glossary.json"_s, u"corrections.json"_s, u"statistics.json"_s};

// One fixed serialisation, so a test can keep the bytes it wrote and later compare them with the
// file to see whether the store touched it.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Checks all four values, not only the one whose file a test damaged, so damage in one file cannot
// spill over into another value unseen.
void expectEverythingDefault(const AppStore& store)
{
    EXPECT_EQ(store.settings(), AppSettings());
    EXPECT_TRUE(store.glossary().isEmpty());
    EXPECT_TRUE(store.corrections().isEmpty());
    EXPECT_EQ(store.statistics(), UsageStatistics());
}

} // namespace

// The events are processed before the files are looked for, so a write queued during start-up
// would have happened by then. The application's folder is created nevertheless; only the files
// are absent.
TEST(AppStoreLoading, WithoutAnyFileStartsFromTheDefaultsAndWritesNothing)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    QCoreApplication::processEvents();

    expectEverythingDefault(store);
    EXPECT_EQ(store.settings().hotkey.keyCode, 54);
    EXPECT_EQ(store.settings().hotkey.label, u"右 Command"_s);
    EXPECT_TRUE(QFileInfo(AppDirectories::applicationSupport()).isDir());
    for (const QString& file : storedFiles)
        EXPECT_FALSE(SupportFiles::exists(file)) << file.toStdString();
}

// Every file gets values that differ from the defaults, so a file that was skipped shows as a
// mismatch. The files must be written before start(), because that is when they are read.
TEST(AppStoreLoading, ReadsTheFilesItFinds)
{
    AppSettings settings;
    settings.inputMode = InputMode::direct;
    settings.hotkey = HotkeyChoice::presets().at(2);
    settings.launchAtLogin = true;
    settings.habit.notes = u"少用感叹号"_s;
    const QList<GlossaryEntry> glossary{{QUuid::createUuid(), u"声笺"_s}, {QUuid::createUuid(), u"Qt"_s}};
    const QList<CorrectionEntry> corrections{{QUuid::createUuid(), u"生间"_s, u"声笺"_s}};
    UsageStatistics statistics;
    statistics.todayCharacters = 12;
    statistics.totalCharacters = 345;
    RecognitionHistoryItem item;
    // A time on the full second in UTC survives the round trip through the file. Fractions of a
    // second are not accepted on reading, as a row of the damaged files below shows.
    item.createdAt = QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);
    item.text = u"今天开会"_s;
    statistics.recentResults = {item};

    SupportFiles::write(u"settings.json"_s, compact(settings.toJson()));
    SupportFiles::write(u"glossary.json"_s, QJsonDocument(JsonEncode::listOf(glossary)).toJson());
    SupportFiles::write(u"corrections.json"_s, QJsonDocument(JsonEncode::listOf(corrections)).toJson());
    SupportFiles::write(u"statistics.json"_s, compact(statistics.toJson()));

    StoreHarness harness;
    AppStore& store = harness.start();

    EXPECT_EQ(store.settings(), settings);
    EXPECT_EQ(store.glossary(), glossary);
    EXPECT_EQ(store.corrections(), corrections);
    EXPECT_EQ(store.statistics(), statistics);
}

// Each row damages one file while the other three are missing, so after loading all four values
// must be the defaults, and the damaged bytes must remain for whoever wants to rescue them.
TEST(AppStoreLoading, ADamagedFileGivesItsDefaultAndIsLeftUntouched)
{
    struct Row
    {
        const char* name;
        QString file;
        QByteArray bytes;
    };
    // The rows go from unreadable text through a wrong top level to a single wrong or missing
    // member. The row that is not UTF-8 passes its length of 5, because the text contains a zero
    // byte at which a plain C string would end.
    const Row rows[] = {
        {"settings: not JSON", u"settings.json"_s, R"({"launchAtLogin": tru)"},
        {"settings: empty file", u"settings.json"_s, ""},
        {"settings: not UTF-8", u"settings.json"_s, QByteArray("\xff\xfe{\x00}", 5)},
        {"settings: top level is a list", u"settings.json"_s, "[true]"},
        {"settings: wrong type of a top-level key", u"settings.json"_s, R"({"silentLaunch": "yes"})"},
        // A nested record is strict, and its failure discards the valid keys beside it too.
        {"settings: incomplete hotkey", u"settings.json"_s,
         R"({"launchAtLogin": true, "hotkey": {"keyCode": 38, "label": "⌃⌥J"}})"},
        {"settings: unknown input mode", u"settings.json"_s, R"({"inputMode": "shouting"})"},
        {"glossary: not JSON", u"glossary.json"_s, R"([{"id": )"},
        {"glossary: an object, not a list", u"glossary.json"_s, R"({"value": "声笺"})"},
        {"glossary: entry without id", u"glossary.json"_s, R"([{"value": "声笺"}])"},
        {"corrections: number for a text", u"corrections.json"_s,
         R"([{"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff", "heard": 5, "replacement": "五"}])"},
        {"statistics: missing key", u"statistics.json"_s, R"({"todayCharacters": 3, "totalCharacters": 9})"},
        {"statistics: date with fractional seconds", u"statistics.json"_s,
         R"({"todayCharacters": 1, "totalCharacters": 1, "recentResults": [{"id": "6f9619ff-8b86-d011-b42d-00c04fc964ff",
             "createdAt": "2024-05-01T08:30:00.250Z", "text": "好", "mode": "direct"}]})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SupportFiles::write(row.file, row.bytes);
        {
            // The inner scope ends the store before the file is compared, so a write made during
            // destruction would be caught as well.
            StoreHarness harness;
            AppStore& store = harness.start();
            expectEverythingDefault(store);
        }
        EXPECT_EQ(SupportFiles::read(row.file), row.bytes);
        // Removing the damaged file clears the way for the next row. The loop after it also proves
        // that loading created none of the other files.
        QFile::remove(SupportFiles::path(row.file));
        for (const QString& file : storedFiles)
            EXPECT_FALSE(SupportFiles::exists(file)) << file.toStdString();
    }
}

// For key code 54 the label decides: any label but the current one, here "Right Command", is
// replaced by the first preset as a whole, flags included. With the current label the stored flags
// stay, and other key codes are left alone.
TEST(AppStoreLoading, RepairsTheRightCommandLabelWithoutSavingIt)
{
    const HotkeyChoice rightCommand = HotkeyChoice::presets().constFirst();
    struct Row
    {
        const char* name;
        HotkeyChoice stored;
        HotkeyChoice expected;
    };
    const Row rows[] = {
        {"54 with an older English label and flags", {54, u"Right Command"_s, true, false, true, true}, rightCommand},
        {"54 with the current label keeps its flags",
         {54, u"右 Command"_s, false, false, true, false},
         {54, u"右 Command"_s, false, false, true, false}},
        {"another key keeps its label",
         {38, u"Ctrl+Alt+J"_s, true, true, false, false},
         {38, u"Ctrl+Alt+J"_s, true, true, false, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppSettings stored;
        stored.hotkey = row.stored;
        // A neighbouring setting that differs from the default, to show that the repair replaces
        // the hotkey only and not the whole record.
        stored.silentLaunch = true;
        const QByteArray bytes = compact(stored.toJson());
        SupportFiles::write(u"settings.json"_s, bytes);

        StoreHarness harness;
        AppStore& store = harness.start();
        EXPECT_EQ(store.settings().hotkey, row.expected);
        EXPECT_TRUE(store.settings().silentLaunch);
        // The store already publishes the repaired hotkey while the file still holds the old
        // bytes. Loading must not save; the assignment below does.
        EXPECT_EQ(SupportFiles::read(u"settings.json"_s), bytes);

        // The next assignment writes what was published.
        store.setSettings(store.settings());
        EXPECT_EQ(SupportFiles::readSettings().hotkey, row.expected);
    }
}

// A stored UID decides alone, even when it is empty or unknown. Without one, the text of the old
// number is parsed; if it is a valid number, the settings are saved again, with the UID when such
// a device is listed. In other cases the recorder keeps its preferred device and the file is left
// alone.
TEST(AppStoreLoading, RestoresTheMicrophoneByUIDOrByItsLegacyNumber)
{
    // Without a stored choice the recorder keeps the device it prefers: the system default.
    const AudioInputDevice systemDefault = inputDevice(5, u"default-5"_s, true);
    // A device numbered 0 tells a parsed "-0" from a failed parse: a failure leaves device 5
    // selected.
    const AudioInputDevice zero = inputDevice(0, u"zero-0"_s);
    const AudioInputDevice seven = inputDevice(7, u"usb-7"_s);
    const AudioInputDevice usb73 = inputDevice(73, u"usb-73"_s);
    // The number of the system default device above, expected wherever the stored choice selects
    // nothing.
    const std::optional<quint32> preferred = 5;
    const std::optional<QString> none;
    struct Row
    {
        const char* name;
        std::optional<QString> uid;
        std::optional<QString> id;
        bool device73Listed;
        std::optional<quint32> selected;
        // Whether loading saves the settings. It depends on the number being valid, not on the
        // device being found: "73" without a listed device is saved too, with no UID.
        bool written;
        std::optional<QString> writtenUID;
    };
    // The numbers are bounded by quint32: 4294967295 is the largest that parses, 4294967296 is one
    // too many. Signs and leading zeros are accepted as long as the value fits, so "+7" and "007"
    // both select device 7, while a blank or a line end beside the digits rejects the text.
    const Row rows[] = {
        {"UID wins over the number", u"usb-73"_s, u"7"_s, true, 73, false, none},
        {"an empty UID is still a UID", u""_s, u"73"_s, true, preferred, false, none},
        {"unknown UID", u"gone"_s, none, true, preferred, false, none},
        {"legacy number of a listed device", none, u"73"_s, true, 73, true, u"usb-73"_s},
        {"legacy number of no listed device", none, u"73"_s, false, preferred, true, none},
        {"largest number", none, u"4294967295"_s, true, preferred, true, none},
        {"minus zero", none, u"-0"_s, true, 0, true, u"zero-0"_s},
        {"plus sign", none, u"+7"_s, true, 7, true, u"usb-7"_s},
        {"leading zeros", none, u"007"_s, true, 7, true, u"usb-7"_s},
        {"letters", none, u"abc"_s, true, preferred, false, none},
        {"negative", none, u"-5"_s, true, preferred, false, none},
        {"too large", none, u"4294967296"_s, true, preferred, false, none},
        {"empty", none, u""_s, true, preferred, false, none},
        {"blank before digits", none, u" 7"_s, true, preferred, false, none},
        {"line end after digits", none, u"7\n"_s, true, preferred, false, none},
        {"neither", none, none, true, preferred, false, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppSettings stored;
        stored.selectedMicrophoneUID = row.uid;
        stored.selectedMicrophoneID = row.id;
        const QByteArray bytes = compact(stored.toJson());
        SupportFiles::write(u"settings.json"_s, bytes);

        StoreHarness harness;
        // The default device is not the first in the list, so a recorder that simply took the
        // first one would select 0 and fail.
        harness.audio().devices = {zero, systemDefault, seven};
        if (row.device73Listed)
            harness.audio().devices.append(usb73);
        AppStore& store = harness.start();

        EXPECT_EQ(store.audioRecorder()->selectedInputDeviceID(), row.selected);
        // The number stays exactly as it was stored, also when it was resolved: "007" is not
        // rewritten as "7".
        EXPECT_EQ(store.settings().selectedMicrophoneID, row.id);
        if (!row.written) {
            EXPECT_EQ(store.settings().selectedMicrophoneUID, row.uid);
            EXPECT_EQ(SupportFiles::read(u"settings.json"_s), bytes);
            continue;
        }
        EXPECT_EQ(store.settings().selectedMicrophoneUID, row.writtenUID);
        // The test wrote compact JSON, so a save shows in the bytes even where no value changed,
        // as with the unlisted 73.
        EXPECT_NE(SupportFiles::read(u"settings.json"_s), bytes);
        EXPECT_EQ(SupportFiles::readSettings(), store.settings());
        // An absent UID must be missing from the file as a key. Written as an empty text it would
        // count as a UID at the next start and stop the number from being tried.
        EXPECT_EQ(SupportFiles::readJson(u"settings.json"_s).toObject().contains(u"selectedMicrophoneUID"_s),
                  row.writtenUID.has_value());
    }
}
