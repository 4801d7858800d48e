/*
 * Maps a recording state to the tray symbol, the status text and the entries of two menus. The
 * functions keep no state of their own, so the result depends on the given RecordingState alone
 * and has to be built again when that changes.
 */
#include "app/entry/StatusMenu.h"

namespace StatusMenu {

using Kind = RecordingState::Kind;

QString symbolName(const RecordingState& state)
{
    // Without a default label, compilers that warn about unhandled enumerators can point here when
    // a Kind is added.
    switch (state.kind()) {
    case Kind::recording:
        return QStringLiteral("mic.fill");
    case Kind::requestingPermission:
    case Kind::recognizing:
    case Kind::generatingReply:
        return QStringLiteral("ellipsis.bubble");
    case Kind::idle:
    case Kind::cancelled:
    case Kind::success:
    case Kind::failure:
        break;
    }
    return QStringLiteral("waveform");
}

QString statusLabel(const RecordingState& state)
{
    switch (state.kind()) {
    case Kind::idle:
        return QStringLiteral("就绪");
    case Kind::requestingPermission:
        return QStringLiteral("正在请求麦克风权限…");
    case Kind::recording:
        return QStringLiteral("正在录音");
    case Kind::recognizing:
        return QStringLiteral("正在识别");
    case Kind::generatingReply:
        return QStringLiteral("AI 正在生成回复");
    case Kind::cancelled:
        return QStringLiteral("已取消");
    case Kind::success:
        // The recognised text itself stays out of the menu.
        return QStringLiteral("识别完成");
    case Kind::failure:
        // The one label that comes from the state itself instead of a fixed text.
        return state.text();
    }
    return {};
}

QList<Item> trayItems(const RecordingState& state)
{
    const bool recording = state.kind() == Kind::recording;
    // Busy with something that a toggle cannot stop. While recording this is false, so the toggle
    // stays enabled and reads "停止并识别"; in other busy states it is greyed out and "取消" is the way
    // to stop.
    const bool waiting = state.isBusy() && !recording;
    QList<Item> items{
        {QStringLiteral("语音状态：") + statusLabel(state), Action::none, false},
        {},
        {QStringLiteral("显示主窗口"), Action::showMainWindow, true},
        {},
        {recording ? QStringLiteral("停止并识别") : QStringLiteral("开始录音"), Action::toggleRecording, !waiting},
    };
    if (state.isBusy())
        items.append({QStringLiteral("取消"), Action::cancel, true});
    items.append({QStringLiteral("退出声笺"), Action::quit, true});
    return items;
}

QList<Item> voiceInputItems(const RecordingState& state)
{
    // "取消录音" is disabled here, not left out as in the tray, so this menu keeps its three rows in
    // every state.
    return {
        {QStringLiteral("开始录音"), Action::startRecording, !state.isBusy()},
        {QStringLiteral("停止并识别"), Action::stopRecording, state.kind() == Kind::recording},
        {QStringLiteral("取消录音"), Action::cancel, state.isBusy()},
    };
}

} // namespace StatusMenu
