/*
 * Checks what the store reports about system permissions and what it does when the user asks to
 * change them. Fakes for the probes, the microphone, the started programs and the opened links are
 * set before start(), and the tests then compare what the store publishes with what the fakes
 * recorded. Privacy settings and the microphone request share one path to the desktop's sound
 * settings. Launch at login works on a real autostart entry under XDG_CONFIG_HOME, and the product
 * website is opened only for a proper web address.
 */
#include "app/store/StoreHarness.h"

#include "domain/core/BuildSettings.h"
#include "platform/audio/AudioRecorder.h"
#include "support/ScopedEnvironmentVariable.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

// XDG_CONFIG_HOME must be set in the test's environment; with an empty value the path would be
// /autostart at the root of the file system.
QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s;
}

// The file name comes from the bundle identifier, so the test follows the build's setting without
// a copy of it.
QString autostartEntry()
{
    return autostartFolder() + u'/' + QLatin1String(BuildSettings::bundleIdentifier) + u".desktop"_s;
}

} // namespace

// The values differ from one another, with input monitoring denied between two granted ones, so
// fields that were mixed up would show. No refresh is called: construction alone must read them.
TEST(AppStorePermissions, TakesTheProbesAtConstruction)
{
    StoreHarness harness;
    harness.probe().permissions = {true, InputMonitoringAccess::denied, true};
    harness.probe().screenCapture = true;
    AppStore& store = harness.start();

    EXPECT_EQ(store.systemPermissions(), (SystemPermissions{true, InputMonitoringAccess::denied, true}));
    EXPECT_TRUE(store.screenCaptureAuthorized());
}

// Input monitoring decides the label first. Only when it is granted do the other two count: with
// neither of them the label says a restart is pending, and either one is enough to drop that
// remark.
TEST(AppStorePermissions, InputMonitoringLabel)
{
    using Access = InputMonitoringAccess;
    struct Row
    {
        const char* name;
        SystemPermissions permissions;
        QString label;
    };
    const Row rows[] = {
        {"granted, nothing else yet", {false, Access::granted, false}, u"已授权，待重启"_s},
        {"granted with accessibility", {true, Access::granted, false}, u"已授权"_s},
        {"granted with event listening", {false, Access::granted, true}, u"已授权"_s},
        {"granted with both", {true, Access::granted, true}, u"已授权"_s},
        {"denied, nothing else", {false, Access::denied, false}, u"未授权"_s},
        {"denied, everything else", {true, Access::denied, true}, u"未授权"_s},
        {"not requested", {false, Access::notRequested, false}, u"未请求"_s},
        {"not requested, everything else", {true, Access::notRequested, true}, u"未请求"_s},
    };
    // One store serves all rows, since the label is worked out from the permissions that were just
    // set.
    StoreHarness harness;
    AppStore& store = harness.start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store.setSystemPermissions(row.permissions);
        EXPECT_EQ(store.inputMonitoringPermissionLabel(), row.label);
    }
}

// Finds the sound settings by the desktop named in XDG_CURRENT_DESKTOP and by what is installed,
// with the mixers as fallback. Only the section "microphone", spelled exactly so, leads anywhere.
TEST(AppStorePermissions, PrivacySettingsAreTheDesktopsSoundSettingsForTheMicrophoneOnly)
{
    const QSet<QString> everything{u"gnome-control-center"_s, u"systemsettings"_s, u"cinnamon-settings"_s,
                                   u"mate-volume-control"_s,  u"pavucontrol"_s,    u"pavucontrol-qt"_s};
    struct Row
    {
        const char* name;
        QString section;
        QByteArray desktop;
        QSet<QString> installed;
        // The command lines expected to be started, program path first. An empty list stands for
        // both halves of the check: no settings are offered, and asking for them starts nothing.
        QList<QStringList> started;
    };
    // The desktop's own settings come first, but only on that desktop: with no desktop named,
    // gnome-control-center is passed over although it is installed, and pavucontrol-qt is started.
    // The value may be a list, as "ubuntu:GNOME" shows.
    const Row rows[] = {
        {"GNOME: its sound panel",
         u"microphone"_s,
         "GNOME",
         everything,
         {{u"/usr/bin/gnome-control-center"_s, u"sound"_s}}},
        {"Ubuntu's GNOME",
         u"microphone"_s,
         "ubuntu:GNOME",
         everything,
         {{u"/usr/bin/gnome-control-center"_s, u"sound"_s}}},
        {"KDE: its audio module",
         u"microphone"_s,
         "KDE",
         everything,
         {{u"/usr/bin/systemsettings"_s, u"kcm_pulseaudio"_s}}},
        {"Xfce: the mixer", u"microphone"_s, "XFCE", everything, {{u"/usr/bin/pavucontrol"_s}}},
        {"GNOME without its settings: the mixer",
         u"microphone"_s,
         "GNOME",
         {u"pavucontrol"_s},
         {{u"/usr/bin/pavucontrol"_s}}},
        {"no desktop named: the Qt mixer",
         u"microphone"_s,
         "",
         {u"pavucontrol-qt"_s, u"gnome-control-center"_s},
         {{u"/usr/bin/pavucontrol-qt"_s}}},
        {"nothing installed", u"microphone"_s, "GNOME", {}, {}},
        {"accessibility has none", u"accessibility"_s, "GNOME", everything, {}},
        {"input monitoring has none", u"input-monitoring"_s, "GNOME", everything, {}},
        {"screen recording has none", u"screen-recording"_s, "GNOME", everything, {}},
        {"comparison is exact", u"Microphone"_s, "GNOME", everything, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the store is started and limited to this turn of the loop, so one row's
        // desktop does not reach the next.
        const ScopedEnvironmentVariable desktop("XDG_CURRENT_DESKTOP", row.desktop);
        StoreHarness harness;
        harness.programs().installed = row.installed;
        AppStore& store = harness.start();
        QSignalSpy message(&store, &AppStore::transientMessageChanged);

        // The offer and the action must agree: a button shown because of hasPrivacySettings() has
        // to open something, and the other way round.
        EXPECT_EQ(store.hasPrivacySettings(row.section), !row.started.isEmpty());
        store.openPrivacySettings(row.section);
        EXPECT_EQ(harness.programs().started, row.started);
        // The Mac's settings links open nothing here: none is handed to the desktop.
        EXPECT_TRUE(harness.opener().opened.isEmpty());
        // Having nothing to open is no error, so the user gets no message in those rows either.
        EXPECT_EQ(message.count(), 0);
    }
}

// Three calls, on, on again and off, check the entry on disk, the published setting and the saved
// file after each one.
TEST(AppStorePermissions, LaunchAtLoginSwitchesTheAutostartEntryAndRecordsIt)
{
    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy changed(&store, &AppStore::settingsChanged);

    store.updateLaunchAtLogin(true);
    EXPECT_TRUE(QFileInfo(autostartEntry()).isFile());
    EXPECT_TRUE(store.settings().launchAtLogin);
    EXPECT_TRUE(SupportFiles::readSettings().launchAtLogin);

    // Already on: nothing changes in the system, but the setting is still recorded and saved.
    {
        // Replaces the entry by other content that still counts as switched on. If the second call
        // wrote the entry again, this text would be lost.
        QFile entry(autostartEntry());
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nHidden=false\n");
    }
    // With the settings file gone, reading true from it afterwards proves that the second call
    // saved, and not that the first one's file was still there.
    QFile::remove(SupportFiles::path(u"settings.json"_s));
    store.updateLaunchAtLogin(true);
    QFile entry(autostartEntry());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_EQ(entry.readAll(), "[Desktop Entry]\nHidden=false\n");
    EXPECT_TRUE(SupportFiles::readSettings().launchAtLogin);

    store.updateLaunchAtLogin(false);
    EXPECT_FALSE(QFileInfo::exists(autostartEntry()));
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_FALSE(SupportFiles::readSettings().launchAtLogin);

    // One publication for each of the three calls, the second included, although its value was
    // already true.
    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(store.transientMessage().has_value());
}

// A failed switch must leave no trace but the message: the setting stays off, nothing is published
// and no settings file appears.
TEST(AppStorePermissions, LaunchAtLoginFailureShowsTheReasonAndKeepsTheSetting)
{
    // A plain file takes the place of the autostart folder, so no entry can be created inside it.
    // Its parent has to exist first, or the blocker itself could not be opened.
    QDir().mkpath(QFileInfo(autostartFolder()).absolutePath());
    QFile blocker(autostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy changed(&store, &AppStore::settingsChanged);

    store.updateLaunchAtLogin(true);

    const QString prefix = u"无法更新登录启动项："_s;
    ASSERT_TRUE(store.transientMessage().has_value());
    EXPECT_TRUE(store.transientMessage()->startsWith(prefix)) << store.transientMessage()->toStdString();
    // The prefix alone is not enough; a longer text shows that a reason was appended, without
    // tying the test to the system's wording.
    EXPECT_GT(store.transientMessage()->size(), prefix.size()) << "the system's reason follows";
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(SupportFiles::exists(u"settings.json"_s));
    // The blocking file must still be there: the store may not remove it to make room for its
    // folder.
    EXPECT_TRUE(QFileInfo(autostartFolder()).isFile());
}

// Changes permissions, screen recording and the device list behind the store's back, then
// refreshes twice: once with all of them changed, and once with only screen recording changed.
TEST(AppStorePermissions, RefreshReadsEveryPermissionAnewAndPublishesOnlyChanges)
{
    const AudioInputDevice builtIn = inputDevice(7, u"builtin-7"_s);
    const AudioInputDevice usb = inputDevice(73, u"usb-73"_s);
    StoreHarness harness;
    harness.audio().devices = {builtIn};
    AppStore& store = harness.start();
    AudioRecorder& recorder = *store.audioRecorder();
    QSignalSpy permissionsChanged(&store, &AppStore::systemPermissionsChanged);
    // The recorder's revision goes up by one for each refresh, also when nothing about the
    // microphone has changed, so it is compared relative to this start.
    const int revision = recorder.permissionRevision();

    const SystemPermissions granted{true, InputMonitoringAccess::granted, true};
    harness.probe().permissions = granted;
    harness.probe().screenCapture = true;
    harness.audio().devices = {builtIn, usb};
    store.refreshPermissionState();

    EXPECT_EQ(recorder.permissionRevision(), revision + 1);
    EXPECT_EQ(recorder.inputDevices(), (QList<AudioInputDevice>{builtIn, usb}));
    EXPECT_TRUE(store.screenCaptureAuthorized());
    EXPECT_EQ(store.systemPermissions(), granted);
    // Published, and once more by the hotkey reinstall that a change brings.
    EXPECT_GE(permissionsChanged.count(), 1);
    // The count so far, as the first refresh may publish more than once; the second refresh must
    // add nothing to it.
    const qsizetype published = permissionsChanged.count();

    // Nothing changed: probed again, but not published again.
    const int probes = harness.probe().probes;
    // Screen recording is published apart from the system permissions, so changing it shows that
    // the probes were read again while systemPermissionsChanged stays silent.
    harness.probe().screenCapture = false;
    store.refreshPermissionState();
    EXPECT_EQ(recorder.permissionRevision(), revision + 2);
    EXPECT_GT(harness.probe().probes, probes);
    EXPECT_FALSE(store.screenCaptureAuthorized());
    EXPECT_EQ(permissionsChanged.count(), published);
}

// The system is asked only while the status is undetermined. The pane opens when the microphone is
// still not authorised after that, so a refusal leads straight on to the settings.
TEST(AppStorePermissions, MicrophoneButtonOpensThePaneOnlyWhenStillNotAuthorised)
{
    using Status = MicrophoneAuthorization::Status;
    struct Row
    {
        const char* name;
        Status status;
        // The reply the fake gives when asked. In the rows that never ask it has no effect:
        // "denied before" has true here and still opens the pane.
        bool answer;
        bool opensPane;
    };
    const Row rows[] = {
        {"authorised", Status::authorized, true, false},
        {"asked and granted", Status::notDetermined, true, false},
        {"asked and refused", Status::notDetermined, false, true},
        {"denied before", Status::denied, true, true},
        {"restricted", Status::restricted, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        harness.microphone().current = row.status;
        harness.microphone().answer = row.answer;
        // With the mixer as the only installed program, an opened pane shows up as exactly this
        // one command.
        harness.programs().installed = {u"pavucontrol"_s};
        AppStore& store = harness.start();
        const qint64 revision = store.audioRecorder()->permissionRevision();

        ASSERT_TRUE(runTask(store.requestMicrophonePermission()).finished);
        // The recorder's revision rises once whatever the outcome, so whoever displays the status
        // reads it again after a refusal as well.
        EXPECT_EQ(store.audioRecorder()->permissionRevision(), revision + 1);
        EXPECT_EQ(harness.microphone().requests, row.status == Status::notDetermined ? 1 : 0);
        const QList<QStringList> expected =
            row.opensPane ? QList<QStringList>{{u"/usr/bin/pavucontrol"_s}} : QList<QStringList>{};
        EXPECT_EQ(harness.programs().started, expected);
    }
}

// The probe first gives the opposite value, so the store starts out wrong and the request has to
// correct it. That makes a real change in both directions, published once.
TEST(AppStorePermissions, AskingForScreenRecordingReadsItAgainAndOpensNothing)
{
    for (const bool authorized : {true, false}) {
        SCOPED_TRACE(authorized ? "allowed" : "missing");
        StoreHarness harness;
        harness.probe().screenCapture = !authorized;
        AppStore& store = harness.start();
        QSignalSpy published(&store, &AppStore::screenCaptureAuthorizedChanged);
        harness.probe().screenCapture = authorized;

        store.requestScreenCapturePermission();

        EXPECT_EQ(store.screenCaptureAuthorized(), authorized);
        EXPECT_EQ(published.count(), 1);
        // X11 has no screen-recording settings to open.
        EXPECT_TRUE(harness.opener().opened.isEmpty());
        EXPECT_TRUE(harness.programs().started.isEmpty());
    }
}

// An address counts only if it is a valid link with the scheme http or https and a host. The
// answer of hasProductWebsite() and the effect of openProductWebsite() are checked together, so a
// link that is offered also opens.
TEST(AppStoreProductWebsite, OpensOnlyAWebLinkWithAHost)
{
    struct Row
    {
        const char* name;
        QString address;
        bool opens;
    };
    const Row rows[] = {
        {"https", u"https://www.example.com/zovevide"_s, true},
        {"http", u"http://example.com"_s, true},
        {"scheme in capitals", u"HTTPS://example.com/"_s, true},
        {"none", u""_s, false},
        {"no scheme", u"www.example.com"_s, false},
        {"no host", u"https:///path"_s, false},
        {"a local file", u"file:///etc/passwd"_s, false},
        {"another scheme", u"javascript:alert(1)"_s, false},
        {"not a link", u"https://exa mple.com"_s, false},
        {"blanks around", u" https://example.com"_s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StoreHarness harness;
        harness.setProductWebsite(row.address);
        AppStore& store = harness.start();
        EXPECT_EQ(store.hasProductWebsite(), row.opens);
        store.openProductWebsite();
        if (row.opens) {
            ASSERT_EQ(harness.opener().opened.size(), 1);
            // Compared as QUrl and not as text, since QUrl puts the scheme in lower case and the
            // capitals of HTTPS would not come back.
            EXPECT_EQ(harness.opener().opened.constFirst(), QUrl(row.address));
        } else {
            // The streamed text is evaluated only when the expectation fails, that is when
            // something was opened, so constFirst() is not reached with an empty list.
            EXPECT_TRUE(harness.opener().opened.isEmpty())
                << harness.opener().opened.constFirst().toString().toStdString();
        }
    }
}
