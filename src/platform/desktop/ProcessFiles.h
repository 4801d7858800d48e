#pragma once

#include <QString>

#include <optional>

// What /proc tells of a local process of this user. Each answer is read anew: a pid may have been reused since.
namespace ProcessFiles {

// The file name of the process's executable ("xterm" for /usr/bin/xterm; a script's interpreter); "" where it can't
// be read (the process is gone, or another user's).
QString executableName(qint64 pid);
// The process holds the master side of a pseudo-terminal (/dev/ptmx): a terminal emulator, or a program with a
// terminal inside.
bool holdsPseudoTerminalMaster(qint64 pid);
// The process has started Chromium's helper processes (a zygote, renderers: each is told its role with "--type="):
// it is the browser process of Chromium, Chrome or an Electron program.
bool startsChromiumHelpers(qint64 pid);

// The Wine prefix a Wine process runs in, as its wineserver knows it (the folder's device and inode: a prefix named
// by another path is the same one); nothing for a process that isn't Wine's or can't be read.
struct WinePrefix
{
    quint64 device = 0;
    quint64 inode = 0;
    friend bool operator==(const WinePrefix&, const WinePrefix&) = default;
};
std::optional<WinePrefix> winePrefix(qint64 pid);
// The process is Wine's desktop (explorer.exe), which reads the clipboard for every Windows program of its prefix.
bool isWineDesktop(qint64 pid);
// The process is GNUstep's pasteboard server (gpbs) and this user's: it reads the clipboard for every GNUstep program
// of the user's that pastes.
bool isGnustepPasteboardServer(qint64 pid);

} // namespace ProcessFiles
