#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class ProgramLauncher;

// Where the microphone is set up on this desktop: its sound settings, else a sound mixer of any desktop.
namespace SoundSettings {

struct Command
{
    QString program;
    QStringList arguments;

    friend bool operator==(const Command&, const Command&) = default;
};

// The first installed of: the sound settings of a desktop in `desktops` (as XDG_CURRENT_DESKTOP names them), then
// the mixers that serve any desktop. None: the desktop has no sound settings the application can open.
std::optional<Command> find(const ProgramLauncher& programs, const QStringList& desktops);

// The running desktop's names, from XDG_CURRENT_DESKTOP.
QStringList currentDesktops();

} // namespace SoundSettings
