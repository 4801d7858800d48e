// The settings page laid out with long texts from outside: every widget inside its parent, no overlaps, one-line
// texts that fit, wrapped texts whole; under an X server at 1200×750 with screenshots, offscreen at 1000×680.

#include "ui/pages/settings/SettingsPage.h"

#include "app/store/StoreHarness.h"
#include "platform/audio/ScriptedCaptureBackend.h"
#include "ui/design/MarkupProbe.h"
#include "ui/pages/PageTestRig.h"

#include "domain/desktop/SystemPermissions.h"
#include "platform/audio/AudioRecorder.h"

#include <QJsonDocument>
#include <QPushButton>
#include <QScrollArea>

using namespace Qt::Literals::StringLiterals;

TEST(SettingsPageLayout, LongTextsFromOutsideStayInTheirPlaces)
{
    const MarkupProbe markup;
    const QString longName = u"Microphone-array-of-a-very-long-name-"_s + QString(60, u'm');
    PageTest::Rig<SettingsPage> rig(
        [&](StoreHarness& harness) {
            AppSettings settings;
            settings.autoUpdateEnabled = false;
            settings.hotkey = HotkeyChoice{12, u"⌃Q"_s, true, false, false, false};
            SupportFiles::write(u"settings.json"_s, QJsonDocument(settings.toJson()).toJson());
            harness.probe().permissions = {false, InputMonitoringAccess::granted, false};
            auto backend = std::make_unique<ScriptedCaptureBackend>();
            backend->devices = {makeDevice(0, longName, "usb ", true), makeDevice(1, markup.text(), "bltn"),
                                makeDevice(2, u"😀 ميكروفون\nsecond line"_s, "virt")};
            backend->script.buffers = toneBuffers(2, 0.3f);
            harness.setAudioBackend(std::move(backend));
        },
        [](AppStore& store, QWidget* parent) { return new SettingsPage(store, *store.audioRecorder(), parent); },
        PageTest::layoutSize());
    rig.show();
    rig.store->setHotkeyStatus(PageTest::mixedText(markup.text()));
    rig.store->setUpdateStatus(PageTest::mixedText(markup.text()));
    // A running test: "测试中" beside the bar and the message naming the long device under it.
    rig.find<QPushButton>(u"microphoneTestButton"_s)->click();

    PageTest::auditWindow(*rig.window, *rig.page->scrollArea()->widget(), u"settings"_s);
    rig.store->audioRecorder()->cancelMicrophoneTest();
}
