#pragma once

#include <QString>

// Starting the application at login, as an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/<bundle identifier>.desktop) that runs the current executable.
namespace LaunchAtLogin {

// The autostart entry exists.
bool isEnabled();

// Writes (atomically) or removes the autostart entry; does nothing when it is already in the wanted
// state. Throws LaunchAtLoginError with the system's reason.
void setEnabled(bool enabled);

// The Exec value that runs the program: quoted and escaped by the Desktop Entry rules, so any path
// (spaces, quotes, "$", "%", backslashes) reaches the launcher as one argument, unchanged.
QString execValue(const QString& program);

} // namespace LaunchAtLogin
