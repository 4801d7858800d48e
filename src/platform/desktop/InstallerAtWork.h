#pragma once

#include <QString>

// Whether an installer of updates works on an install root now. The installer holds the installers' lock of the root
// from before it unpacks until it starts the application for the user: the file "Zovevide/install-<first 16 bytes of
// the SHA-256 of the root's real path, in hex>.lock" in the state folder, or the root's parent folder where that file
// can't be. Another process may hold either (a program that locks files or folders, a descriptor an installer left to
// a process it started), so a lock counts only while its holder is an installer of this root: a live process of this
// user running the installer's program, its command line naming this root as the target. Looks without making
// anything and without taking the lock, so an installer that comes at that moment gets it. Whatever it can't read
// counts as no installer: a look that misfires must never keep the application from starting or from updating.
class InstallerAtWork
{
public:
    InstallerAtWork() = delete;

    // The installer's program, which lies beside the keyring helpers.
    static constexpr char programName[] = "Shiftwell";

    // `installRoot`: the folder that holds bin/ZovevideMac, by any path that leads to it.
    static bool on(const QString& installRoot);

    // Whether a process other than this one holds the installers' lock of the root that an installer started now
    // would take, shared or exclusive: the installer, which tries it for 1 s once this process has ended, would then
    // find it taken, install nothing and start the application again unchanged. Read from /proc/locks, which names
    // the process that took each lock, so that a lock whose taker left its descriptor to a child or sits in another
    // pid namespace counts too; a lock of this process's own ends with it. Takes nothing and makes nothing; none
    // counts as held where /proc/locks can't be read.
    static bool lockHeldElsewhere(const QString& installRoot);
};
