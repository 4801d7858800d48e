// The settings page on the real store: what each card shows for the store's and the recorder's state, what
// each control calls, the once-a-second refresh while the page is on screen, and texts from outside shown as
// they are.

#include "ui/pages/settings/MicrophoneLevelBar.h"
#include "ui/pages/settings/PermissionTile.h"
#include "ui/pages/settings/SettingsPage.h"

#include "app/store/StoreHarness.h"
#include "platform/audio/ScriptedCaptureBackend.h"
#include "ui/design/MarkupProbe.h"
#include "ui/pages/PageTestRig.h"

#include "domain/desktop/SystemPermissions.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/storage/AppDirectories.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/PageLoop.h"

#include "support/ScopedEnvironmentVariable.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Rig = PageTest::Rig<SettingsPage>;
using Status = MicrophoneAuthorization::Status;

// The page gets the recorder that belongs to the store, so a test that drives
// rig.store->audioRecorder() acts on the very object the page shows.
SettingsPage* makePage(AppStore& store, QWidget* parent)
{
    return new SettingsPage(store, *store.audioRecorder(), parent);
}

// Stored before the store starts; automatic update checks off unless a test wants them, so that no check
// changes the update status behind the test's back.
void storeSettings(AppSettings settings = {}, bool automaticUpdates = false)
{
    // This overwrites whatever the caller put into the field. A test that wants the automatic
    // checks has to pass true as the second argument; setting the field in its own settings has no
    // effect.
    settings.autoUpdateEnabled = automaticUpdates;
    SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
}

// The setup for tests that need nothing but stored settings. The harness stays unused because the
// settings go through the support files, but the rig passes one to its setup.
void quiet(StoreHarness&)
{
    storeSettings();
}

// A recorder whose devices capture (a test or a dictation runs), each capture delivering `buffers`.
auto capturing(QList<AudioInputDevice> devices, std::vector<std::vector<float>> buffers = {})
{
    // The lambda owns both lists, because the parameters are gone by the time the rig runs the
    // setup. It copies them into the backend, so running it does not use them up.
    return [devices = std::move(devices), buffers = std::move(buffers)](StoreHarness& harness) {
        storeSettings();
        auto backend = std::make_unique<ScriptedCaptureBackend>();
        backend->devices = devices;
        backend->script.buffers = buffers;
        // Ownership moves to the harness here, so the script has to be complete before this line.
        harness.setAudioBackend(std::move(backend));
    };
}

// Fills the harness's own audio() in place of handing over a new backend. A test can therefore go
// on changing rig.harness.audio().devices, and the page picks that up with its next refresh.
auto listing(QList<AudioInputDevice> devices)
{
    return [devices = std::move(devices)](StoreHarness& harness) {
        storeSettings();
        harness.audio().devices = devices;
    };
}

// The texts in row order, so that one comparison checks number, order and wording.
QStringList pickerItems(QComboBox& picker)
{
    QStringList items;
    for (int i = 0; i < picker.count(); ++i)
        items.append(picker.itemText(i));
    return items;
}

// Serves the tests as a counter of refresh passes. They compare a value from before a step with
// one from after it, so the number it starts from does not matter.
qint64 revision(Rig& rig)
{
    return rig.store->audioRecorder()->permissionRevision();
}

} // namespace

// One page goes from no device to two and back to none, so the rows and the notice are checked for
// switching in both directions, not only for their first state.
TEST(SettingsPageDevices, ListsTheDevicesOrSaysThereAreNone)
{
    Rig rig(listing({}), makePage);
    rig.show();
    auto* empty = rig.find<QLabel>(u"noDeviceLabel"_s);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), u"未检测到麦克风设备"_s);
    for (const QString& part : {u"deviceRow"_s, u"levelRow"_s, u"testingLabel"_s, u"testMessage"_s})
        EXPECT_FALSE(rig.find<QWidget>(part)->isVisible()) << part.toStdString();

    // Plugged in: within the second the rows are there, in the recorder's order (the default first).
    rig.harness.audio().devices = {makeDevice(3, u"USB 麦克风"_s, "usb "), makeDevice(0, u"内置"_s, "bltn", true)};
    // The device list is read again by the page's loop, which runs on the harness's clock. Without
    // this step the page would still show the notice.
    rig.harness.clock().advance(1s);
    EXPECT_FALSE(empty->isVisible());
    for (const QString& part : {u"deviceRow"_s, u"levelRow"_s, u"testMessage"_s})
        EXPECT_TRUE(rig.find<QWidget>(part)->isVisible()) << part.toStdString();
    // The USB device was handed over first, yet the default one is expected at the top. The "bltn"
    // transport adds the words in brackets and the default flag adds the ending; the plain USB
    // device gets neither.
    EXPECT_EQ(pickerItems(*rig.find<QComboBox>(u"devicePicker"_s)),
              (QStringList{u"内置（内置麦克风） · 系统默认"_s, u"USB 麦克风"_s}));

    // Gone again: the rows give way to the notice.
    rig.harness.audio().devices.clear();
    // Clearing the list changes nothing on the page by itself; the next pass has to notice it.
    rig.harness.clock().advance(1s);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_FALSE(rig.find<QWidget>(u"deviceRow"_s)->isVisible());
}

TEST(SettingsPageDevices, MarksOnlyTheSelectedDevice)
{
    // Identifiers start at 0: a device of id 0 is a real microphone, and no selection must not mark it.
    struct Row
    {
        const char* name;
        std::optional<quint32> selected;
        // The expected row of the picker; -1 is QComboBox's value for no current item.
        int marked;
    };
    const Row rows[] = {
        {"none selected beside a device of id 0", std::nullopt, -1},
        {"the device of id 0", 0u, 0},
        {"another device", 7u, 1},
    };
    // The rows share one rig, so the selection goes from none to 0 to 7 on the same page. The
    // first row would show 0 if a missing identifier were turned into the number 0.
    Rig rig(listing({makeDevice(0, u"内置"_s, "bltn", true), makeDevice(7, u"USB"_s, "usb ")}), makePage);
    rig.show();
    auto* picker = rig.find<QComboBox>(u"devicePicker"_s);
    ASSERT_EQ(pickerItems(*picker), (QStringList{u"内置（内置麦克风） · 系统默认"_s, u"USB"_s}));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The selection is made on the recorder, past the page, and the clock stands still. The
        // picker must therefore follow the recorder's own change and not wait for the next
        // refresh.
        rig.store->audioRecorder()->selectInputDevice(row.selected);
        EXPECT_EQ(picker->currentIndex(), row.marked);
    }
}

TEST(SettingsPageDevices, ChoosingADeviceSelectsAndSavesItFillingTheListDoesNot)
{
    Rig rig(listing({makeDevice(0, u"内置"_s, "bltn", true), makeDevice(7, u"USB"_s, "usb ")}), makePage);
    rig.show();
    auto* picker = rig.find<QComboBox>(u"devicePicker"_s);
    ASSERT_EQ(picker->currentIndex(), 0);
    // The spy starts after the page is shown, so it sees only what the refreshes and the key press
    // cause.
    QSignalSpy saved(rig.store, &AppStore::settingsChanged);

    // The list is published again every second: nothing is chosen by that.
    rig.harness.clock().advance(3s);
    EXPECT_EQ(saved.count(), 0);

    picker->setFocus();
    // A key press takes the user's path: QComboBox emits activated for it, but not for a call of
    // setCurrentIndex. Down moves from row 0 to row 1, the device with identifier 7.
    QTest::keyClick(picker, Qt::Key_Down);
    EXPECT_EQ(rig.store->audioRecorder()->selectedInputDeviceID(), std::optional<quint32>(7));
    // The recorder holds the identifier as a number, while the settings keep it as text, with the
    // device's UID beside it.
    EXPECT_EQ(SupportFiles::readSettings().selectedMicrophoneID, std::optional<QString>(u"7"_s));
    EXPECT_EQ(SupportFiles::readSettings().selectedMicrophoneUID, std::optional<QString>(u"uid-7"_s));
    EXPECT_EQ(picker->currentIndex(), 1);
}

// A dictation locks the picker and the test button. A running test locks the picker but must leave
// the button usable, since the same button then stops the test.
TEST(SettingsPageDevices, DictationAndTestDisableWhatTheyMust)
{
    struct Row
    {
        const char* name;
        bool dictation;
        bool test;
        bool pickerEnabled;
        QString button;
        bool buttonEnabled;
        QString beside;
    };
    const Row rows[] = {
        {"idle", false, false, true, u"测试麦克风"_s, true, u""_s},
        {"a dictation records", true, false, false, u"测试麦克风"_s, false, u""_s},
        {"a microphone test runs", false, true, false, u"停止测试"_s, true, u"测试中"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a rig of its own, so a capture begun in one row cannot influence the next.
        Rig rig(capturing({makeDevice(0, u"内置"_s, "bltn", true)}), makePage);
        rig.show();
        AudioRecorder& recorder = *rig.store->audioRecorder();
        auto* button = rig.find<QPushButton>(u"microphoneTestButton"_s);
        if (row.dictation)
            recorder.start();
        // The test is started by its button, the dictation directly on the recorder, because here
        // the page only has to react to a dictation.
        if (row.test)
            button->click();
        PageTest::settle();
        // Makes sure the row is in the state it names before the widgets are judged. For the
        // dictation row it also shows that recording does not count as testing.
        ASSERT_EQ(recorder.isTesting(), row.test);
        EXPECT_EQ(rig.find<QComboBox>(u"devicePicker"_s)->isEnabled(), row.pickerEnabled);
        EXPECT_EQ(button->text(), row.button);
        EXPECT_EQ(button->isEnabled(), row.buttonEnabled);
        EXPECT_EQ(rig.find<QLabel>(u"testingLabel"_s)->text(), row.beside);
        recorder.cancel();
    }
}

// Follows one page through three outcomes: not tested yet, stopped by hand and run to the end. A
// stopped test reports only that it was stopped; the verdict about the sound belongs to a test
// that used its full time.
TEST(SettingsPageDevices, TheTestRunsStopsAndReportsUnderTheLevelRow)
{
    Rig rig(capturing({makeDevice(0, u"内置"_s, "bltn", true)}, toneBuffers(4, 1.0f)), makePage);
    rig.show();
    AudioRecorder& recorder = *rig.store->audioRecorder();
    auto* button = rig.find<QPushButton>(u"microphoneTestButton"_s);
    auto* message = rig.find<QLabel>(u"testMessage"_s);
    auto* bar = rig.find<MicrophoneLevelBar>(u"levelBar"_s);
    EXPECT_EQ(message->text(), u"尚未测试麦克风"_s);
    // Both values are in parent coordinates, so the comparison holds as long as the message and
    // the row have the same parent.
    EXPECT_GT(message->y(), rig.find<QWidget>(u"levelRow"_s)->geometry().bottom());
    EXPECT_EQ(rig.find<QWidget>(u"levelRow"_s)->height(), MicrophoneLevelBar::barHeight);

    button->click();
    ASSERT_TRUE(recorder.isTesting());
    EXPECT_EQ(message->text(), u"请对着内置说话，测试将在 5 秒后结束。"_s);
    // The bar follows the recorder's level: full at a peak of 1.
    ASSERT_TRUE(waitUntil([&] { return bar->level() == 1.0f; })) << bar->level();

    // The second click on the same button stops the test long before its 5 s, as the clock has not
    // been moved.
    button->click();
    EXPECT_FALSE(recorder.isTesting());
    EXPECT_EQ(message->text(), u"麦克风测试已停止"_s);
    EXPECT_EQ(button->text(), u"测试麦克风"_s);
    EXPECT_EQ(rig.find<QLabel>(u"testingLabel"_s)->text(), u""_s);

    // Left to run, it ends after its 5 s with a verdict.
    button->click();
    // The buffers arrive while the test really waits, but the 5 s pass on the harness's clock.
    // Advancing it before any sound has come in could end the test with another verdict.
    ASSERT_TRUE(waitUntil([&] { return recorder.capturePeak() > 0.5f; }));
    rig.harness.clock().advance(5s);
    EXPECT_FALSE(recorder.isTesting());
    EXPECT_EQ(message->text(), u"已检测到声音，麦克风采集正常（此测试不上传音频）。"_s);
    EXPECT_EQ(button->text(), u"测试麦克风"_s);
}

TEST(SettingsPageDevices, ATestRunsToItsEndWhenThePageGoesMidway)
{
    Rig rig(capturing({makeDevice(0, u"内置"_s, "bltn", true)}, toneBuffers(4, 1.0f)), makePage);
    rig.show();
    // Taken from the store and not from the page, so the reference stays good after the page is
    // deleted below.
    AudioRecorder& recorder = *rig.store->audioRecorder();
    rig.find<QPushButton>(u"microphoneTestButton"_s)->click();
    ASSERT_TRUE(recorder.isTesting());
    ASSERT_TRUE(waitUntil([&] { return recorder.capturePeak() > 0.5f; }));

    // Deleting a child widget also takes it out of its parent, so the window will not delete the
    // page a second time. From here on the test reads only the recorder.
    delete rig.page;
    rig.harness.clock().advance(5s);
    EXPECT_FALSE(recorder.isTesting());
    // The label went with the page, so the verdict is read where the page would have taken it
    // from. It has to be the normal verdict, not the message of a stopped test.
    EXPECT_EQ(recorder.testMessage(), u"已检测到声音，麦克风采集正常（此测试不上传音频）。"_s);
}

TEST(SettingsPageDevices, DeviceNamesAndTheTestMessageAreShownAsTheyAre)
{
    const MarkupProbe markup;
    Rig rig(capturing({makeDevice(0, markup.text(), "usb ", true)}), makePage);
    rig.show();
    // The ending for the default device is added around the name, which itself must come through
    // unchanged.
    EXPECT_EQ(pickerItems(*rig.find<QComboBox>(u"devicePicker"_s)), (QStringList{markup.text() + u" · 系统默认"_s}));
    rig.find<QPushButton>(u"microphoneTestButton"_s)->click();
    auto* message = rig.find<QLabel>(u"testMessage"_s);
    EXPECT_EQ(message->text(), u"请对着"_s + markup.text() + u"说话，测试将在 5 秒后结束。"_s);
    // QLabel::text() returns the string it was given even when the label renders it as rich text.
    // The comparison above therefore cannot tell markup from plain text, and the probe has to look
    // at the label itself.
    markup.expectShownLiterally(*message);
}

TEST(MicrophoneLevelBar, FillsItsShareButNeverLessThanTwoPixels)
{
    // The bar is built here without a rig, so the test installs the style itself.
    TWStyle::install();
    struct Row
    {
        float level;
        int blueColumns;
    };
    // The bar is 200 wide, so 0.5 fills 100 columns. A level of 0.005 would fill one and is raised
    // to two, as is 0. A level of 1.7 stops at the full 200.
    const Row rows[] = {{0.0f, 2}, {0.005f, 2}, {0.5f, 100}, {1.0f, 200}, {1.7f, 200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.level);
        MicrophoneLevelBar bar;
        bar.resize(200, MicrophoneLevelBar::barHeight);
        bar.setLevel(row.level);
        const QImage picture = bar.grab().toImage();
        int blue = 0;
        for (int x = 0; x < picture.width(); ++x) {
            // One line of pixels at half height is enough to measure the width, and it stays clear
            // of the upper and lower edges of the bar.
            const QColor pixel = picture.pixelColor(x, MicrophoneLevelBar::barHeight / 2);
            // The blue fill has little red in it, so a red value below 130 marks a filled column.
            blue += pixel.red() < 130 ? 1 : 0;
        }
        // One column of tolerance allows for an edge pixel in which fill and background are
        // blended.
        EXPECT_NEAR(blue, row.blueColumns, 1);
    }
}

TEST(SettingsPagePermissions, EachTileShowsItsState)
{
    using Access = InputMonitoringAccess;
    struct Tile
    {
        QString status;
        // Decides two things at once: a granted tile has the success colour and offers to check
        // again, any other has the warning colour and offers to grant.
        bool granted;
    };
    struct Row
    {
        const char* name;
        Status microphone;
        SystemPermissions permissions;
        bool screenCapture;
        Tile mic, accessibility, monitoring, screen;
    };
    const Tile no{u"未授权"_s, false};
    const Tile yes{u"已授权"_s, true};
    // Granted input monitoring alone is not shown as granted: it also needs event listening or
    // accessibility, otherwise the tile asks for a restart. Denied monitoring stays denied even
    // with both of them. The microphone has its own words for restricted, denied and not yet
    // asked, though all three count as not granted.
    const Row rows[] = {
        {"nothing granted",
         Status::authorized,
         {false, Access::notRequested, false},
         false,
         yes,
         no,
         {u"未请求"_s, false},
         no},
        {"monitoring granted, nothing listens yet",
         Status::authorized,
         {false, Access::granted, false},
         false,
         yes,
         no,
         {u"待重启"_s, false},
         no},
        {"monitoring with event listening",
         Status::authorized,
         {false, Access::granted, true},
         false,
         yes,
         no,
         yes,
         no},
        {"monitoring with accessibility", Status::authorized, {true, Access::granted, false}, true, yes, yes, yes, yes},
        {"monitoring denied", Status::authorized, {true, Access::denied, true}, false, yes, yes, no, no},
        {"microphone restricted", Status::restricted, {}, false, {u"受限"_s, false}, no, {u"未请求"_s, false}, no},
        {"microphone denied", Status::denied, {}, false, {u"已拒绝"_s, false}, no, {u"未请求"_s, false}, no},
        {"microphone not asked", Status::notDetermined, {}, false, {u"未请求"_s, false}, no, {u"未请求"_s, false}, no},
    };
    // One page lives through all rows, so each row also checks the change from the state before
    // it.
    Rig rig(quiet, makePage);
    rig.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All three sources are set in each row; a value left out would carry over from the
        // previous row.
        rig.harness.microphone().current = row.microphone;
        rig.harness.probe().permissions = row.permissions;
        rig.harness.probe().screenCapture = row.screenCapture;
        // What the page's own refresh picks up within the second.
        rig.harness.clock().advance(1s);
        const std::pair<const char*, Tile> expected[] = {{"microphoneTile", row.mic},
                                                         {"accessibilityTile", row.accessibility},
                                                         {"inputMonitoringTile", row.monitoring},
                                                         {"screenRecordingTile", row.screen}};
        for (const auto& [name, tile] : expected) {
            SCOPED_TRACE(name);
            // Finding the tile by its type as well as its name gives access to its pill and button
            // without searching for them.
            auto* shown = rig.find<PermissionTile>(QLatin1String(name));
            EXPECT_EQ(shown->statusPill()->text(), tile.status);
            EXPECT_EQ(shown->statusPill()->color(), tile.granted ? TWTokens::success : TWTokens::warning);
            EXPECT_EQ(shown->primaryButton()->text(), tile.granted ? u"重新检测"_s : u"授权"_s);
        }
    }
}

TEST(SettingsPagePermissions, EachButtonDoesItsTileAction)
{
    const QStringList mixer{u"/usr/bin/pavucontrol"_s};
    struct Row
    {
        const char* name;
        const char* tile;
        const char* button;
        Status microphone;
        bool accessibility;
        // The command lines started by the click, each as a list of program and arguments; an
        // empty list means that no program was started.
        QList<QStringList> started;
        // How far the permission revision may rise through the click alone.
        int refreshes;
        int microphoneRequests;
    };
    // The same first button does different things. A microphone not yet asked for gets the prompt,
    // a restricted one can only be sent to the sound settings, and both are followed by one
    // refresh. The settings button starts the mixer without a refresh, and the screen recording
    // tile reads its state without raising the revision.
    const Row rows[] = {
        {"microphone not asked: the prompt", "microphoneTile", "requestButton", Status::notDetermined, false, {}, 1, 1},
        {"microphone restricted: the sound settings",
         "microphoneTile",
         "requestButton",
         Status::restricted,
         false,
         {mixer},
         1,
         0},
        {"accessibility: the probes", "accessibilityTile", "requestButton", Status::authorized, false, {}, 1, 0},
        {"input monitoring: the probes", "inputMonitoringTile", "requestButton", Status::authorized, false, {}, 1, 0},
        {"screen recording: read again", "screenRecordingTile", "requestButton", Status::authorized, false, {}, 0, 0},
        {"granted: check again", "accessibilityTile", "requestButton", Status::authorized, true, {}, 1, 0},
        {"microphone settings: the sound settings",
         "microphoneTile",
         "settingsButton",
         Status::authorized,
         false,
         {mixer},
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(
            [&](StoreHarness& harness) {
                storeSettings();
                harness.microphone().current = row.microphone;
                harness.probe().permissions.accessibilityGranted = row.accessibility;
                // The mixer has to count as installed, or the microphone rows would have no sound
                // settings to start.
                harness.programs().installed = {u"pavucontrol"_s};
            },
            makePage);
        rig.show();
        // Read after the page is shown, because showing it makes a refresh pass of its own.
        const qint64 before = revision(rig);
        // The search starts at the tile, since the buttons have the same object names in the
        // different tiles.
        rig.find<PermissionTile>(QLatin1String(row.tile))->findChild<QPushButton*>(QLatin1String(row.button))->click();
        PageTest::settle();
        EXPECT_EQ(rig.harness.programs().started, row.started);
        // The Mac's privacy links open nothing here: none is handed to the desktop.
        EXPECT_TRUE(rig.harness.opener().opened.isEmpty());
        // The clock has not moved since the first reading, so the page's loop adds nothing and the
        // difference comes from the click.
        EXPECT_EQ(revision(rig) - before, row.refreshes);
        EXPECT_EQ(rig.harness.microphone().requests, row.microphoneRequests);
    }
}

TEST(SettingsPagePermissions, WithoutTheDesktopsSettingsATileSaysWhatThePermissionMeansHere)
{
    struct Row
    {
        const char* name;
        QSet<QString> installed;
        // The tiles that keep "系统设置", and the note of each of the others.
        QStringList withSettings;
        // Looked up by the tile's object name, and only for tiles that are missing from
        // withSettings.
        QHash<QString, QString> notes;
    };
    const QString accessibility = u"此桌面无需单独授权：X 服务器提供 XTest 即可输入文字。"_s;
    const QString monitoring = u"此桌面无需单独授权：X 服务器提供 XInput2 即可监听按键。"_s;
    const QString screen = u"此桌面无需单独授权：能读取 X 服务器即可截取聊天窗口。"_s;
    // The mixer serves only the microphone tile. The other three expect a note in both rows, and
    // without the mixer the microphone gets one too.
    const Row rows[] = {
        {"a sound mixer installed",
         {u"pavucontrol"_s},
         {u"microphoneTile"_s},
         {{u"accessibilityTile"_s, accessibility},
          {u"inputMonitoringTile"_s, monitoring},
          {u"screenRecordingTile"_s, screen}}},
        {"no sound settings",
         {},
         {},
         {{u"microphoneTile"_s, u"此桌面无需单独授权，应用可直接使用麦克风。"_s},
          {u"accessibilityTile"_s, accessibility},
          {u"inputMonitoringTile"_s, monitoring},
          {u"screenRecordingTile"_s, screen}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(
            [&](StoreHarness& harness) {
                storeSettings();
                harness.programs().installed = row.installed;
            },
            makePage);
        rig.show();
        for (const char* name : {"microphoneTile", "accessibilityTile", "inputMonitoringTile", "screenRecordingTile"}) {
            SCOPED_TRACE(name);
            auto* tile = rig.find<PermissionTile>(QLatin1String(name));
            const bool settings = row.withSettings.contains(QLatin1String(name));
            // A tile has either a visible settings button or a note, never both: where the button
            // stays, settingsNote() is null.
            EXPECT_EQ(tile->settingsButton()->isVisible(), settings);
            if (settings) {
                EXPECT_EQ(tile->settingsNote(), nullptr);
            } else {
                // A fatal check, because the next lines use the pointer.
                ASSERT_NE(tile->settingsNote(), nullptr);
                EXPECT_TRUE(tile->settingsNote()->isVisible());
                EXPECT_EQ(tile->settingsNote()->text(), row.notes.value(QLatin1String(name)));
            }
        }
    }
}

// In a Wayland session the X display is XWayland's: keys are heard, pastes arrive and windows are read only while
// an X11 window is in front, so the tiles that rely on it say so instead of showing a full grant, their first
// button offers only to check again (nothing can be granted), and the hotkey's status does not say it is heard
// everywhere.
TEST(SettingsPagePermissions, AWaylandSessionSaysOnlyX11WindowsAreReached)
{
    const QString accessibility = u"Wayland 会话中只能向 X11 窗口输入文字；请在登录界面改选 X11 会话。"_s;
    const QString monitoring = u"Wayland 会话中只有 X11 窗口在前时才能监听按键；请在登录界面改选 X11 会话。"_s;
    const QString screen = u"Wayland 会话中只能截取 X11 窗口；请在登录界面改选 X11 会话。"_s;
    struct Row
    {
        const char* name;
        QByteArray sessionType;
        QByteArray waylandDisplay;
        bool wayland;
    };
    // Either variable is enough to make it a Wayland session. The last row has no session type and
    // is recognised by its display alone.
    const Row rows[] = {
        {"an X11 session", "x11", {}, false},
        {"a Wayland session", "wayland", {}, true},
        {"a Wayland display without a session type", {}, "wayland-0", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty value in a row stands for no variable at all, which is not the same as a
        // variable set to an empty text.
        const auto valueOrNone = [](const QByteArray& value) {
            return value.isEmpty() ? std::nullopt : std::optional<QByteArray>(value);
        };
        // Both variables are set before the rig is built, so the page sees them from its start.
        // Being declared first they are also destroyed last, after the rig.
        const ScopedEnvironmentVariable sessionType("XDG_SESSION_TYPE", valueOrNone(row.sessionType));
        const ScopedEnvironmentVariable waylandDisplay("WAYLAND_DISPLAY", valueOrNone(row.waylandDisplay));
        Rig rig(quiet, makePage);
        rig.show();
        // Everything is granted here, so any difference between the rows comes from the session
        // and not from a missing permission.
        rig.harness.probe().permissions = {true, InputMonitoringAccess::granted, true};
        rig.harness.probe().screenCapture = true;
        rig.harness.clock().advance(1s);

        for (const auto& [name, note] :
             {std::pair{"accessibilityTile", accessibility}, std::pair{"inputMonitoringTile", monitoring},
              std::pair{"screenRecordingTile", screen}}) {
            SCOPED_TRACE(name);
            auto* tile = rig.find<PermissionTile>(QLatin1String(name));
            EXPECT_EQ(tile->primaryButton()->text(), u"重新检测"_s);
            if (row.wayland) {
                EXPECT_EQ(tile->statusPill()->text(), u"仅 X11 窗口"_s);
                EXPECT_EQ(tile->statusPill()->color(), TWTokens::warning);
                ASSERT_NE(tile->settingsNote(), nullptr);
                EXPECT_EQ(tile->settingsNote()->text(), note);
            } else {
                EXPECT_EQ(tile->statusPill()->text(), u"已授权"_s);
                EXPECT_EQ(tile->statusPill()->color(), TWTokens::success);
                // On X11 the tile has a note as well, since no settings program is there for it;
                // only its words differ from the Wayland one.
                ASSERT_NE(tile->settingsNote(), nullptr);
                EXPECT_NE(tile->settingsNote()->text(), note);
            }
        }
        // Searched for inside the tile, so that the description of another tile cannot be taken
        // for it.
        EXPECT_EQ(rig.find<PermissionTile>(u"inputMonitoringTile"_s)->findChild<QLabel*>(u"tileDescription"_s)->text(),
                  row.wayland ? u"在 X11 窗口中监听右 Super"_s : u"监听全局右 Super"_s);
        EXPECT_EQ(rig.find<QLabel>(u"hotkeyStatus"_s)->text(),
                  row.wayland ? u"右 Super 监听已启动，仅在 X11 窗口中有效；左 Super 和组合键保持系统原有行为。"_s
                              : u"右 Super 全局监听已启动；左 Super 和组合键保持系统原有行为。"_s);

        // Nothing granted: on X11 "授权" asks as it can; in a Wayland session nothing can be granted, and the
        // button, which only checks again, says so.
        rig.harness.probe().permissions = {false, InputMonitoringAccess::notRequested, false};
        // The screen capture flag is separate from the permissions, so it has to be withdrawn on
        // its own to reach the state with nothing granted.
        rig.harness.probe().screenCapture = false;
        rig.harness.clock().advance(1s);
        for (const char* name : {"accessibilityTile", "inputMonitoringTile", "screenRecordingTile"}) {
            SCOPED_TRACE(name);
            auto* tile = rig.find<PermissionTile>(QLatin1String(name));
            // The colour is the same in both kinds of session, so only the words on the button
            // tell whether asking could help.
            EXPECT_EQ(tile->statusPill()->color(), TWTokens::warning);
            EXPECT_EQ(tile->primaryButton()->text(), row.wayland ? u"重新检测"_s : u"授权"_s);
        }
        // Checking again is what the screen recording tile's button does there too: the whole refresh.
        const qint64 before = revision(rig);
        rig.find<PermissionTile>(u"screenRecordingTile"_s)->primaryButton()->click();
        PageTest::settle();
        // On X11 this button reads only its own state and leaves the revision alone, as in the
        // test of the tile actions. In a Wayland session one whole refresh is expected.
        EXPECT_EQ(revision(rig) - before, row.wayland ? 1 : 0);
    }
}

TEST(SettingsPageHotkey, MarksThePresetAndExplainsIt)
{
    const QString rightCommand = u"右 Super：短按开始，再短按输入原话；在聊天窗口长按，松开后生成 AI 回复。"_s;
    const QString combination = u"所选组合键：按住录音，短按松开输入原话；长按松开生成 AI 回复。"_s;
    HotkeyChoice custom{12, u"⌃Q"_s, true, false, false, false};
    // A copy of the first preset with one flag changed: it still has the key of the right Command
    // but no longer equals the preset.
    HotkeyChoice rightCommandWithFlags = HotkeyChoice::presets().constFirst();
    rightCommandWithFlags.command = true;
    struct Row
    {
        const char* name;
        HotkeyChoice hotkey;
        int marked;
        QString hint;
    };
    // The mark and the hint follow different rules. The mark needs a choice equal to a preset, so
    // the changed copy expects -1. The hint goes by the key, so the same copy still gets the text
    // for the right Command and not the one for combinations.
    const Row rows[] = {
        {"right Command", HotkeyChoice::presets().at(0), 0, rightCommand},
        {"a combination preset", HotkeyChoice::presets().at(2), 2, combination},
        {"none of the presets", custom, -1, combination},
        {"none of the presets, on the right Command key", rightCommandWithFlags, -1, rightCommand},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppSettings settings;
        settings.hotkey = row.hotkey;
        // The choice is in the settings file before the store starts, so the page shows a loaded
        // hotkey and not one picked on it.
        Rig rig([&](StoreHarness&) { storeSettings(settings); }, makePage);
        rig.show();
        auto* picker = rig.find<QComboBox>(u"hotkeyPicker"_s);
        EXPECT_EQ(pickerItems(*picker),
                  (QStringList{u"右 Super"_s, u"Ctrl+Alt+J"_s, u"Ctrl+Alt+K"_s, u"Ctrl+Alt+Space"_s}));
        EXPECT_EQ(picker->currentIndex(), row.marked);
        EXPECT_EQ(rig.find<QLabel>(u"hotkeyHint"_s)->text(), row.hint);
        // Compared with the store's own text, because the words depend on the hotkey and this test
        // only checks that the page passes them on.
        EXPECT_EQ(rig.find<QLabel>(u"hotkeyStatus"_s)->text(), rig.store->hotkeyStatus());
    }
}

TEST(SettingsPageHotkey, ChoosingAPresetSavesItAndInstallsIt)
{
    Rig rig(quiet, makePage);
    rig.show();
    auto* picker = rig.find<QComboBox>(u"hotkeyPicker"_s);
    QSignalSpy reinstalled(rig.store, &AppStore::hotkeyStatusChanged);
    picker->setFocus();
    // Down moves from the first preset, which is the default, to the second, and counts as a
    // choice by the user.
    QTest::keyClick(picker, Qt::Key_Down);

    // The file and the running store are checked separately: a choice that reached only one of
    // them would be lost at the next start or have no effect until then.
    EXPECT_EQ(SupportFiles::readSettings().hotkey, HotkeyChoice::presets().at(1));
    EXPECT_EQ(rig.store->settings().hotkey, HotkeyChoice::presets().at(1));
    // At least one change is asked for, not exactly one, so installing the hotkey may pass through
    // more than one status.
    EXPECT_GE(reinstalled.count(), 1);
    EXPECT_EQ(rig.store->hotkeyStatus(), u"组合快捷键已配置。"_s);
    EXPECT_EQ(rig.find<QLabel>(u"hotkeyStatus"_s)->text(), u"组合快捷键已配置。"_s);
    EXPECT_EQ(rig.find<QLabel>(u"hotkeyHint"_s)->text(),
              u"所选组合键：按住录音，短按松开输入原话；长按松开生成 AI 回复。"_s);
    EXPECT_EQ(picker->currentIndex(), 1);
}

TEST(SettingsPageHotkey, TheStatusIsShownAsItIs)
{
    const MarkupProbe markup;
    Rig rig(quiet, makePage);
    rig.show();
    // Set directly on the store, so the page gets a text that no hotkey setup would produce.
    rig.store->setHotkeyStatus(markup.text());
    auto* status = rig.find<QLabel>(u"hotkeyStatus"_s);
    EXPECT_EQ(status->text(), markup.text());
    // Needed beside the comparison of text(), which returns the given string no matter how the
    // label renders it.
    markup.expectShownLiterally(*status);
}

TEST(SettingsPageStartup, SilentLaunchSavesOnlyItsField)
{
    Rig rig(quiet, makePage);
    rig.show();
    const AppSettings before = SupportFiles::readSettings();
    auto* toggle = rig.find<QCheckBox>(u"silentLaunchToggle"_s);
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();

    // The expected settings are the earlier ones with a single field changed. Comparing the whole
    // structure also catches a save that resets or drops another field.
    AppSettings expected = before;
    expected.silentLaunch = true;
    EXPECT_EQ(SupportFiles::readSettings(), expected);
    EXPECT_TRUE(toggle->isChecked());
}

// The checkbox must show the result and not the wish. When the registration is refused, the click
// leaves it unchecked, the stored setting stays off and a message tells the user.
TEST(SettingsPageStartup, LaunchAtLoginShowsWhatTheSystemAccepted)
{
    struct Row
    {
        const char* name;
        bool blocked;
        bool checked;
    };
    const Row rows[] = {{"registered", false, true}, {"refused", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(
            [&](StoreHarness&) {
                storeSettings();
                if (row.blocked) {
                    // A file where the autostart folder would go.
                    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s;
                    // Creates only the folder above, because the last part of the path has to be
                    // free for the blocking file.
                    QDir().mkpath(QFileInfo(folder).absolutePath());
                    QFile blocker(folder);
                    // A fatal check returns only from the lambda it stands in, so the test itself
                    // would go on after a failure here.
                    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
                }
            },
            makePage);
        rig.show();
        auto* toggle = rig.find<QCheckBox>(u"launchAtLoginToggle"_s);
        toggle->click();
        EXPECT_EQ(toggle->isChecked(), row.checked);
        EXPECT_EQ(rig.store->settings().launchAtLogin, row.checked);
        // A message is expected only for the refusal; a successful registration is visible in the
        // checkbox.
        EXPECT_EQ(rig.store->transientMessage().has_value(), row.blocked);
        const QString autostart = qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s;
        // One row leaves a folder at this path and the other a file, so both ways of removing are
        // tried and one of them finds nothing to do. A folder left by the first row would keep the
        // second from creating its blocking file.
        QFile::remove(autostart);
        QDir(autostart).removeRecursively();
    }
}

TEST(SettingsPageUpdates, TheCardFollowsTheStore)
{
    struct Row
    {
        const char* name;
        bool local;
        bool updating;
        QString status;
        QString version;
        QString button;
        QString symbol;
        bool statusShown;
    };
    // The status line stays hidden as long as the store still has its text from before the first
    // check; the card shows it for the other texts. An update in progress changes the words and
    // the symbol of the button and disables it. A local build differs only in its version line.
    const Row rows[] = {
        {"before the first check", false, false, u"尚未检查更新。"_s, u"当前版本：Linux 0.1.9"_s, u"检查更新"_s,
         u"arrow.clockwise"_s, false},
        {"after a check", false, false, u"当前已是最新版本（0.1.9）。"_s, u"当前版本：Linux 0.1.9"_s, u"检查更新"_s,
         u"arrow.clockwise"_s, true},
        {"staging an update", false, true, u"正在下载 0.2.0…"_s, u"当前版本：Linux 0.1.9"_s, u"正在更新…"_s,
         u"arrow.down.circle"_s, true},
        {"a local acceptance build", true, false, u"尚未检查更新。"_s, u"当前版本：Linux 0.1.9 · 本地验收版"_s,
         u"检查更新"_s, u"arrow.clockwise"_s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(
            [&](StoreHarness& harness) {
                storeSettings();
                harness.setLocalAcceptanceBuild(row.local);
            },
            makePage);
        rig.show();
        // The state is set on the store directly, so no download has to run for the page to show
        // one.
        rig.store->setIsUpdating(row.updating);
        rig.store->setUpdateStatus(row.status);
        auto* button = rig.find<QPushButton>(u"checkUpdatesButton"_s);
        auto* status = rig.find<QLabel>(u"updateStatus"_s);
        EXPECT_EQ(rig.find<QLabel>(u"versionLine"_s)->text(), row.version);
        EXPECT_EQ(button->text(), row.button);
        // The icon itself is hard to compare, so the test reads the symbol's name, which the
        // button keeps as a property.
        EXPECT_EQ(button->property("symbolName").toString(), row.symbol);
        EXPECT_EQ(button->isEnabled(), !row.updating);
        EXPECT_EQ(status->isVisible(), row.statusShown);
        if (row.statusShown) {
            EXPECT_EQ(status->text(), row.status);
        }
        // A status may hold something worth copying, so its text must be selectable. The check is
        // made through the label's real class, which QLabel does not offer.
        EXPECT_TRUE(qobject_cast<WrappingLabel*>(status)->isSelectable());
    }
}

TEST(SettingsPageUpdates, ALocalBuildSavesTheToggleAndOnlyExplainsTheButton)
{
    // No settings are stored here, unlike in the other tests of this card, so the toggle shows the
    // default, which is on.
    Rig rig([](StoreHarness& harness) { harness.setLocalAcceptanceBuild(true); }, makePage);
    rig.show();
    auto* toggle = rig.find<QCheckBox>(u"autoUpdateToggle"_s);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(TWStyle::hasSwitchLook(toggle));
    toggle->click();
    EXPECT_FALSE(SupportFiles::readSettings().autoUpdateEnabled);
    EXPECT_FALSE(toggle->isChecked());
    // Switching on is what starts a check at once in an ordinary build. After settling, the status
    // must still be the one from before the first check.
    toggle->click();
    EXPECT_TRUE(SupportFiles::readSettings().autoUpdateEnabled);
    PageTest::settle();
    EXPECT_EQ(rig.store->updateStatus(), u"尚未检查更新。"_s);

    rig.find<QPushButton>(u"checkUpdatesButton"_s)->click();
    // The explanation is waited for, because the click need not have its result ready when it
    // returns.
    ASSERT_TRUE(waitUntil([&] { return rig.find<QLabel>(u"updateStatus"_s)->isVisible(); }));
    EXPECT_EQ(rig.find<QLabel>(u"updateStatus"_s)->text(), u"本地验收版暂不参与线上更新。"_s);
}

TEST(SettingsPageUpdates, TheStatusIsShownAsItIs)
{
    const MarkupProbe markup;
    Rig rig(quiet, makePage);
    rig.show();
    // The status normally comes from the check; setting it here lets markup reach the label
    // without a service.
    rig.store->setUpdateStatus(markup.text());
    auto* status = rig.find<QLabel>(u"updateStatus"_s);
    EXPECT_EQ(status->text(), markup.text());
    markup.expectShownLiterally(*status);
}

TEST(SettingsPageAbout, TheWebsiteButtonOpensTheBuildsLinkAndIsThereOnlyWithOne)
{
    struct Row
    {
        const char* name;
        QString address;
        // Also tells whether the button should be there at all: an empty list means that it is
        // hidden.
        QList<QUrl> opened;
    };
    // A text that parses as an address is not enough. The file link is valid but not a web link,
    // so it is treated like no address.
    const Row rows[] = {
        {"a web link", u"https://www.example.com/"_s, {QUrl(u"https://www.example.com/"_s)}},
        {"no address: no button", u""_s, {}},
        {"not a web link: no button", u"file:///etc/hosts"_s, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(
            [&](StoreHarness& harness) {
                storeSettings();
                harness.setProductWebsite(row.address);
            },
            makePage);
        rig.show();
        // The architecture is asked from Qt, so the expectation fits whatever machine the tests
        // were built for.
        EXPECT_EQ(rig.find<QLabel>(u"aboutVersion"_s)->text(), u"Linux 0.1.9 · "_s + QSysInfo::buildCpuArchitecture());
        auto* website = rig.find<QPushButton>(u"websiteButton"_s);
        EXPECT_EQ(website->isVisible(), !row.opened.isEmpty());
        // A hidden button is not clicked, and the comparison below then expects that nothing was
        // opened.
        if (website->isVisible())
            website->click();
        EXPECT_EQ(rig.harness.opener().opened, row.opened);
    }
}

TEST(SettingsPageLoop, RefreshesOncePerSecondOnlyWhileOnScreen)
{
    // The rig is built but not shown yet, which makes it possible to check that the loop does not
    // start with the page's construction.
    Rig rig(listing({makeDevice(0, u"内置"_s, "bltn", true)}), makePage);
    const qint64 start = revision(rig);
    rig.harness.clock().advance(3s);
    EXPECT_EQ(revision(rig), start) << "not shown yet";

    rig.show();
    // The clock has not moved since the last check, so this one pass comes from showing the page.
    EXPECT_EQ(revision(rig), start + 1) << "a pass at once";
    for (int second = 1; second <= 3; ++second) {
        rig.harness.clock().advance(1s);
        // Showing gave one pass and each second adds exactly one, so after the third second the
        // count is start + 4.
        EXPECT_EQ(revision(rig), start + 1 + second);
    }

    struct Step
    {
        const char* name;
        std::function<void()> leave;
        std::function<void()> comeBack;
    };
    QWidget& window = *rig.window;
    SettingsPage& page = *rig.page;
    // Three ways to go off screen that look different to the page. Hiding acts on the page itself,
    // the other two on its window, and Qt still reports a widget in a minimised window as visible.
    const Step steps[] = {
        {"another page", [&] { page.hide(); }, [&] { page.show(); }},
        {"window minimised", [&] { window.showMinimized(); }, [&] { window.showNormal(); }},
        {"window closed", [&] { window.close(); }, [&] { window.show(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.leave();
        // Changes of the window's state reach the page as events, so they have to be handled
        // before the loop is judged.
        PageTest::settle();
        EXPECT_FALSE(page.refreshLoop()->isRunning());
        const qint64 left = revision(rig);
        rig.harness.clock().advance(5s);
        // Five seconds off screen must not be made up for: coming back gives one pass, not one for
        // each second missed.
        EXPECT_EQ(revision(rig), left);
        step.comeBack();
        PageTest::settle();
        EXPECT_EQ(revision(rig), left + 1) << "a pass at once on coming back";
        rig.harness.clock().advance(1s);
        EXPECT_EQ(revision(rig), left + 2);
    }

    // The page is on screen with its loop running at this point, so this checks that deleting it
    // ends the loop as well.
    delete rig.page;
    const qint64 gone = revision(rig);
    rig.harness.clock().advance(5s);
    EXPECT_EQ(revision(rig), gone);
}

TEST(SettingsPageLoop, AnOpenPopupOutlivesTheTicks)
{
    Rig rig(listing({makeDevice(0, u"内置"_s, "bltn", true), makeDevice(1, u"USB"_s, "usb ")}), makePage);
    rig.show();
    for (const QString& name : {u"devicePicker"_s, u"hotkeyPicker"_s}) {
        SCOPED_TRACE(name.toStdString());
        auto* picker = rig.find<QComboBox>(name);
        // The tick refreshes both the list and the mark, so the row is remembered to show that an
        // open popup does not lose it.
        const int marked = picker->currentIndex();
        picker->showPopup();
        ASSERT_TRUE(picker->view()->isVisible());
        const qint64 before = revision(rig);
        rig.harness.clock().advance(3s);
        // Proves that the page went on refreshing behind the popup. Without it, the checks below
        // would also pass if an open popup simply stopped the loop.
        EXPECT_EQ(revision(rig), before + 3);
        EXPECT_TRUE(picker->view()->isVisible());
        EXPECT_EQ(picker->currentIndex(), marked);
        // Closed before the next round, so the second picker starts without another popup on the
        // window.
        picker->hidePopup();
    }
}

TEST(SettingsPageLoop, NothingIsSavedWhileTheUserDoesNothing)
{
    Rig rig(listing({makeDevice(0, u"内置"_s, "bltn", true), makeDevice(1, u"USB"_s, "usb ")}), makePage);
    // The setup has written this file, so it is removed before the page appears. If it exists at
    // the end, something was saved while nobody touched the page.
    QFile::remove(SupportFiles::path(u"settings.json"_s));
    rig.show();
    // Ten passes fill the pickers again; a refresh mistaken for a choice would write the settings.
    rig.harness.clock().advance(10s);
    EXPECT_FALSE(SupportFiles::exists(u"settings.json"_s));
}

TEST(SettingsPageKeyboard, TabFollowsTheReadingOrderAndEveryStopIsNamed)
{
    const auto script = [](StoreHarness& harness) {
        // listing() only returns a setup, which is run at once on this harness. The mixer and the
        // website are added so that the optional buttons are part of the chain too.
        listing({makeDevice(0, u"内置"_s, "bltn", true)})(harness);
        harness.programs().installed = {u"pavucontrol"_s};
        harness.setProductWebsite(u"https://www.example.com/"_s);
    };
    Rig rig(script, makePage);
    rig.show();
    QStringList names;
    for (QWidget* widget : PageTest::tabChain(*rig.window))
        names.append(PageTest::accessibleName(*widget));
    // The microphone tile has two stops, its check and its settings. The other three have only
    // their grant button, because their settings buttons are missing on this desktop, hence the
    // same name three times in a row. A control added to the page or moved on it changes this
    // list.
    EXPECT_EQ(names, (QStringList{u"麦克风"_s, u"测试麦克风"_s, u"重新检测"_s, u"系统设置"_s, u"授权"_s, u"授权"_s,
                                  u"授权"_s, u"快捷键设置"_s, u"登录 Linux 时自动启动"_s,
                                  u"静默启动，仅在系统托盘运行"_s, u"自动检查更新"_s, u"检查更新"_s, u"访问官网"_s}));

    // Return presses a focused button; Space switches a focused toggle.
    auto* settings = rig.find<PermissionTile>(u"microphoneTile"_s)->settingsButton();
    settings->setFocus();
    QTest::keyClick(settings, Qt::Key_Return);
    // The settings button starts the mixer, so one started program shows that Return really
    // pressed it.
    EXPECT_EQ(rig.harness.programs().started.size(), 1);
    auto* silent = rig.find<QCheckBox>(u"silentLaunchToggle"_s);
    silent->setFocus();
    QTest::keyClick(silent, Qt::Key_Space);
    EXPECT_TRUE(SupportFiles::readSettings().silentLaunch);
}

TEST(SettingsPageLook, ReadsTheTokensWhateverPaletteCameBefore)
{
    // The desktop's dark scheme, set before the application's style.
    QPalette dark;
    // These roles paint the grounds of windows, fields and buttons, so a page that relied on the
    // palette would come out dark.
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button})
        dark.setColor(role, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    // The palette belongs to the whole application and is set before the rig exists, as a desktop
    // theme would be.
    QApplication::setPalette(dark);

    Rig rig(quiet, makePage);
    rig.show();
    const QImage picture = rig.window->grab().toImage();
    // The page's background beside the cards, and inside the first card.
    EXPECT_EQ(picture.pixelColor(PageTest::sidebarWidth + 8, 8), TWTokens::appBackground);
    QWidget* card = rig.find<QWidget>(u"audioDevicesCard"_s);
    // A point near the right edge at half height, clear of the card's contents. It is mapped to
    // the window because the picture was taken of the window and not of the card.
    const QPoint inside = card->mapTo(rig.window.get(), QPoint(card->width() - 6, card->height() / 2));
    EXPECT_EQ(picture.pixelColor(inside), TWTokens::surface);
    // Text colours are hard to read from a picture, so the label's palette is checked in its
    // place.
    EXPECT_EQ(rig.find<QLabel>(u"hotkeyHint"_s)->palette().color(QPalette::WindowText), TWTokens::secondaryText);
}
