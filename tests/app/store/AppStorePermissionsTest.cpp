#include "app/store/StoreHarness.h"

#include "domain/core/BuildSettings.h"
#include "platform/audio/AudioRecorder.h"

#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

namespace {

QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + u"/autostart"_s;
}

QString autostartEntry()
{
    return autostartFolder() + u'/' + QLatin1String(BuildSettings::bundleIdentifier) + u".desktop"_s;
}

} // namespace

TEST(AppStorePermissions, TakesTheProbesAtConstruction)
{
    StoreHarness harness;
    harness.probe().permissions = {true, InputMonitoringAccess::denied, true};
    harness.probe().screenCapture = true;
    AppStore& store = harness.start();

    EXPECT_EQ(store.systemPermissions(), (SystemPermissions{true, InputMonitoringAccess::denied, true}));
    EXPECT_TRUE(store.screenCaptureAuthorized());
}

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
    StoreHarness harness;
    AppStore& store = harness.start();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        store.setSystemPermissions(row.permissions);
        EXPECT_EQ(store.inputMonitoringPermissionLabel(), row.label);
    }
}

TEST(AppStorePermissions, PrivacyLinksOpenThePaneOfTheSection)
{
    struct Row
    {
        const char* name;
        QString section;
        QString anchor;
    };
    const Row rows[] = {
        {"microphone", u"microphone"_s, u"Privacy_Microphone"_s},
        {"input monitoring", u"input-monitoring"_s, u"Privacy_ListenEvent"_s},
        {"screen recording", u"screen-recording"_s, u"Privacy_ScreenCapture"_s},
        {"accessibility", u"accessibility"_s, u"Privacy_Accessibility"_s},
        {"any other text", u"anything"_s, u"Privacy_Accessibility"_s},
        {"comparison is exact", u"Microphone"_s, u"Privacy_Accessibility"_s},
    };
    StoreHarness harness;
    AppStore& store = harness.start();
    QSignalSpy message(&store, &AppStore::transientMessageChanged);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QUrl current(u"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"_s + row.anchor);
        const QUrl older(u"x-apple.systempreferences:com.apple.preference.security?"_s + row.anchor);

        // The older form only when the current one fails; the second answer is not looked at.
        harness.opener().opened.clear();
        harness.opener().answers = {true};
        store.openPrivacySettings(row.section);
        EXPECT_EQ(harness.opener().opened, QList<QUrl>{current});

        harness.opener().opened.clear();
        harness.opener().answers = {false, false};
        store.openPrivacySettings(row.section);
        EXPECT_EQ(harness.opener().opened, (QList<QUrl>{current, older}));
    }
    EXPECT_EQ(harness.opener().opened.constFirst().toString(QUrl::FullyEncoded),
              u"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_Accessibility"_s);
    EXPECT_EQ(message.count(), 0);
}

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
        QFile entry(autostartEntry());
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nHidden=false\n");
    }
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

    EXPECT_EQ(changed.count(), 3);
    EXPECT_FALSE(store.transientMessage().has_value());
}

TEST(AppStorePermissions, LaunchAtLoginFailureShowsTheReasonAndKeepsTheSetting)
{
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
    EXPECT_GT(store.transientMessage()->size(), prefix.size()) << "the system's reason follows";
    EXPECT_FALSE(store.settings().launchAtLogin);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(SupportFiles::exists(u"settings.json"_s));
    EXPECT_TRUE(QFileInfo(autostartFolder()).isFile());
}

TEST(AppStorePermissions, RefreshReadsEveryPermissionAnewAndPublishesOnlyChanges)
{
    const AudioInputDevice builtIn = inputDevice(7, u"builtin-7"_s);
    const AudioInputDevice usb = inputDevice(73, u"usb-73"_s);
    StoreHarness harness;
    harness.audio().devices = {builtIn};
    AppStore& store = harness.start();
    AudioRecorder& recorder = *store.audioRecorder();
    QSignalSpy permissionsChanged(&store, &AppStore::systemPermissionsChanged);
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
    const qsizetype published = permissionsChanged.count();

    // Nothing changed: probed again, but not published again.
    const int probes = harness.probe().probes;
    harness.probe().screenCapture = false;
    store.refreshPermissionState();
    EXPECT_EQ(recorder.permissionRevision(), revision + 2);
    EXPECT_GT(harness.probe().probes, probes);
    EXPECT_FALSE(store.screenCaptureAuthorized());
    EXPECT_EQ(permissionsChanged.count(), published);
}

TEST(AppStorePermissions, MicrophoneButtonOpensThePaneOnlyWhenStillNotAuthorised)
{
    using Status = MicrophoneAuthorization::Status;
    struct Row
    {
        const char* name;
        Status status;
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
        AppStore& store = harness.start();
        const qint64 revision = store.audioRecorder()->permissionRevision();

        ASSERT_TRUE(runTask(store.requestMicrophonePermission()).finished);
        EXPECT_EQ(store.audioRecorder()->permissionRevision(), revision + 1);
        EXPECT_EQ(harness.microphone().requests, row.status == Status::notDetermined ? 1 : 0);
        const QList<QUrl> expected =
            row.opensPane ? QList<QUrl>{QUrl(u"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?"
                                             u"Privacy_Microphone"_s)}
                          : QList<QUrl>{};
        EXPECT_EQ(harness.opener().opened, expected);
    }
}

TEST(AppStorePermissions, AskingForScreenRecordingReadsItAgainAndOpensItsPaneOnlyWhenMissing)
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
        const QList<QUrl> pane{
            QUrl(u"x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_ScreenCapture"_s)};
        EXPECT_EQ(harness.opener().opened, authorized ? QList<QUrl>() : pane);
    }
}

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
        store.openProductWebsite();
        if (row.opens) {
            ASSERT_EQ(harness.opener().opened.size(), 1);
            EXPECT_EQ(harness.opener().opened.constFirst(), QUrl(row.address));
        } else {
            EXPECT_TRUE(harness.opener().opened.isEmpty())
                << harness.opener().opened.constFirst().toString().toStdString();
        }
    }
}
