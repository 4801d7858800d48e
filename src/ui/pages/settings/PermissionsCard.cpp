/*
 * Puts the store's and the recorder's permission states on four tiles and sends the tiles' presses
 * to the store. The constructor builds the tiles, wires the buttons and then runs updateStates()
 * once; after that three signals, two from the store and one from the recorder, run it again. A
 * press doesn't change a tile directly: a new state comes back through one of these signals. On
 * Wayland the three tiles that depend on the X display are marked as having nothing to grant, and
 * a grant there shows as limited to X11 windows.
 */
#include "ui/pages/settings/PermissionsCard.h"

#include "app/store/AppStore.h"
#include "domain/core/AsyncTask.h"
#include "domain/desktop/DesktopWording.h"
#include "domain/desktop/DisplaySession.h"
#include "domain/desktop/SystemPermissions.h"
#include "platform/audio/AudioRecorder.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/settings/PermissionTile.h"
#include "ui/pages/settings/SettingsPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

QString microphoneStatus(MicrophoneAuthorization::Status status)
{
    switch (status) {
    case MicrophoneAuthorization::Status::notDetermined:
        return u"未请求"_s;
    case MicrophoneAuthorization::Status::restricted:
        return u"受限"_s;
    case MicrophoneAuthorization::Status::denied:
        return u"已拒绝"_s;
    case MicrophoneAuthorization::Status::authorized:
        return u"已授权"_s;
    }
    // The switch has no default, so a compiler can warn when a new status is left out; a value
    // outside the enum ends here.
    return u"未知"_s;
}

const QString kOnlyX11Windows = u"仅 X11 窗口"_s;

} // namespace

PermissionsCard::PermissionsCard(AppStore& store, AudioRecorder& recorder, QWidget* parent)
    : TWCard(new QVBoxLayout, parent), m_store(store), m_recorder(recorder)
{
    setObjectName(u"permissionsCard"_s);
    // The cast holds because the base was given a QVBoxLayout in the initialiser list.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setSpacing(14);
    column->addWidget(SettingsPage::sectionTitle(u"系统权限"_s, this));
    QLabel* note = TWText::label(
        DesktopWording::shown(
            u"麦克风测试只需要麦克风权限；右 Command 全局输入还需要监听按键和向其他应用输入文字的权限。"_s),
        SettingsPage::smallFont(), TWTokens::secondaryText, this);
    note->setWordWrap(true);
    column->addWidget(note);

    // The X display of a Wayland session is XWayland's: it hears keys, takes pastes and shows pixels only while an
    // X11 window is in front, never a Wayland one, and nothing granted changes that.
    m_wayland = DisplaySession::isWayland();
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(10);
    m_microphone = new PermissionTile(u"mic"_s, u"麦克风"_s, u"录制语音与检测音量"_s, this);
    m_microphone->setObjectName(u"microphoneTile"_s);
    m_accessibility = new PermissionTile(u"accessibility"_s, u"辅助功能"_s, u"向当前应用输入文字"_s, this);
    m_accessibility->setObjectName(u"accessibilityTile"_s);
    // m_wayland has to be set by now: it picks this tile's description.
    m_inputMonitoring = new PermissionTile(
        u"keyboard"_s, u"输入监控"_s,
        DesktopWording::shown(m_wayland ? u"在 X11 窗口中监听右 Command"_s : u"监听全局右 Command"_s), this);
    m_inputMonitoring->setObjectName(u"inputMonitoringTile"_s);
    m_screenRecording =
        new PermissionTile(u"rectangle.dashed.badge.record"_s, u"屏幕录制"_s, u"读取聊天窗口供 AI 回复"_s, this);
    m_screenRecording->setObjectName(u"screenRecordingTile"_s);
    // Equal stretch: the four share the width equally, each as high as its own content.
    for (PermissionTile* tile : {m_microphone, m_accessibility, m_inputMonitoring, m_screenRecording}) {
        tiles->addWidget(tile, 1, Qt::AlignTop);
        connect(tile, &PermissionTile::recheckPressed, &store, &AppStore::refreshPermissionState);
    }
    column->addLayout(tiles);
    if (m_wayland) {
        for (PermissionTile* tile : {m_accessibility, m_inputMonitoring, m_screenRecording})
            tile->setNothingToGrant();
    }

    // The pointer turns null when the store is destroyed, so a request that starts after that does
    // nothing.
    const QPointer<AppStore> guarded(&store);
    connect(m_microphone, &PermissionTile::requestPressed, this, [guarded] {
        // The request is the store's: it runs to its end whatever becomes of the page.
        AsyncTask::start([guarded](CancellationToken) -> QCoro::Task<> {
            if (guarded)
                co_await guarded->requestMicrophonePermission();
        });
    });
    // X11 has neither a prompt nor settings for these two: the probes again.
    connect(m_accessibility, &PermissionTile::requestPressed, &store, &AppStore::refreshPermissionState);
    connect(m_inputMonitoring, &PermissionTile::requestPressed, &store, &AppStore::refreshPermissionState);
    // Unlike the two above, this press goes to a request of its own. On Wayland the tile sends
    // recheckPressed instead, so the request is not reached.
    connect(m_screenRecording, &PermissionTile::requestPressed, &store, &AppStore::requestScreenCapturePermission);

    // The desktop's settings where it has them; else what the permission is on X11, where every application of
    // the display has it.
    const auto openPane = [this](PermissionTile* tile, const QString& section, const QString& meaning) {
        // Asked once, while the card is built: a tile keeps either its button or its note for the
        // card's life.
        if (!m_store.hasPrivacySettings(section)) {
            tile->explainInsteadOfSettings(meaning);
            return;
        }
        // section is copied into the lambda, since the string behind the reference parameter is a
        // temporary of the call.
        connect(tile, &PermissionTile::settingsPressed, this,
                [this, section] { m_store.openPrivacySettings(section); });
    };
    openPane(m_microphone, u"microphone"_s, u"此桌面无需单独授权，应用可直接使用麦克风。"_s);
    openPane(m_accessibility, u"accessibility"_s,
             m_wayland ? u"Wayland 会话中只能向 X11 窗口输入文字；请在登录界面改选 X11 会话。"_s
                       : u"此桌面无需单独授权：X 服务器提供 XTest 即可输入文字。"_s);
    openPane(m_inputMonitoring, u"input-monitoring"_s,
             m_wayland ? u"Wayland 会话中只有 X11 窗口在前时才能监听按键；请在登录界面改选 X11 会话。"_s
                       : u"此桌面无需单独授权：X 服务器提供 XInput2 即可监听按键。"_s);
    openPane(m_screenRecording, u"screen-recording"_s,
             m_wayland ? u"Wayland 会话中只能截取 X11 窗口；请在登录界面改选 X11 会话。"_s
                       : u"此桌面无需单独授权：能读取 X 服务器即可截取聊天窗口。"_s);

    connect(&store, &AppStore::systemPermissionsChanged, this, &PermissionsCard::updateStates);
    connect(&store, &AppStore::screenCaptureAuthorizedChanged, this, &PermissionsCard::updateStates);
    // The microphone's authorisation is read afresh at each of the recorder's permission revisions.
    connect(&recorder, &AudioRecorder::permissionRevisionChanged, this, &PermissionsCard::updateStates);
    // The signals bring only later changes, so the first state is read here, once all four tiles
    // exist.
    updateStates();
}

// Each signal rereads all four permissions, whichever of them changed. A tile skips a state equal
// to the one it shows, so the unchanged ones aren't redrawn.
void PermissionsCard::updateStates()
{
    const MicrophoneAuthorization::Status microphone = m_recorder.authorizationStatus();
    // Only authorized counts as granted: 未请求, 受限 and 已拒绝 all show in the warning colour and leave
    // 授权 on the button.
    m_microphone->setState(microphoneStatus(microphone), microphone == MicrophoneAuthorization::Status::authorized);

    // On Wayland a held permission is passed on as not granted, so the pill takes the warning
    // colour; the button still reads 重新检测 because the tile was marked with setNothingToGrant().
    const SystemPermissions& permissions = m_store.systemPermissions();
    if (m_wayland && permissions.accessibilityGranted)
        m_accessibility->setState(kOnlyX11Windows, false);
    else
        m_accessibility->setState(permissions.accessibilityGranted ? u"已授权"_s : u"未授权"_s,
                                  permissions.accessibilityGranted);

    // The permission alone isn't enough: one of the two grants on the next line must be there as
    // well. With monitoring true and both of them false the tile shows 待重启, not granted, on either
    // kind of session; with monitoring false it shows the store's own label.
    const bool monitoring = permissions.inputMonitoring == InputMonitoringAccess::granted;
    const bool listening = permissions.coreGraphicsListenGranted || permissions.accessibilityGranted;
    // Granted but not in effect before the next start.
    if (m_wayland && monitoring && listening)
        m_inputMonitoring->setState(kOnlyX11Windows, false);
    else
        m_inputMonitoring->setState(monitoring && !listening ? u"待重启"_s : m_store.inputMonitoringPermissionLabel(),
                                    monitoring && listening);

    const bool capture = m_store.screenCaptureAuthorized();
    if (m_wayland && capture)
        m_screenRecording->setState(kOnlyX11Windows, false);
    else
        m_screenRecording->setState(capture ? u"已授权"_s : u"未授权"_s, capture);
}
