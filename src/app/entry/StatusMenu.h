#pragma once

#include "domain/recognition/RecordingState.h"

#include <QList>
#include <QString>

// What the tray menu and the "语音输入" menu show for a recording state. The views build their
// menus from this, so the rules can be read without any widget.
namespace StatusMenu {

enum class Action { none, showMainWindow, toggleRecording, startRecording, stopRecording, cancel, quit };

struct Item
{
    QString title; // empty for a separator
    Action action = Action::none;
    bool enabled = true;

    bool isSeparator() const { return title.isEmpty(); }
    friend bool operator==(const Item&, const Item&) = default;
};

// Symbol name of the tray icon: "mic.fill", "ellipsis.bubble" or "waveform".
QString symbolName(const RecordingState& state);
// The state's label after "语音状态：".
QString statusLabel(const RecordingState& state);
// The tray menu, top to bottom; "取消" is left out unless something is in progress.
QList<Item> trayItems(const RecordingState& state);
// The "语音输入" menu.
QList<Item> voiceInputItems(const RecordingState& state);

} // namespace StatusMenu
