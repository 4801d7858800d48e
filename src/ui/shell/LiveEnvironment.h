#pragma once

#include "app/store/AppEnvironment.h"

#include <memory>

class InstanceGuard;
class KeychainPrefetch;

// The Linux implementations of every facility, the service of the build settings (and of the
// ZOVEVIDE_* variables) and the system clock. The store's keychain requests go through `credentials`,
// which already runs the store's first one.
AppEnvironment liveEnvironment(std::shared_ptr<KeychainPrefetch> credentials);

// The guard of the one running copy: the bundle identifier's name on the session bus, its lock and socket
// in $XDG_RUNTIME_DIR (else in Qt's private runtime folder under the temporary folder). Made before the
// Qt application object.
std::unique_ptr<InstanceGuard> liveInstanceGuard();

// A later start: hands its request to the running copy, without a display, and gives the process's exit
// status (0 once the running copy took it).
int handOverToRunningCopy(InstanceGuard& guard, int& argc, char** argv);

// The install root: the folder above the running executable's. Needs no Qt application object.
QString liveInstallRoot();

// A start while an installer works on the install root, which starts the application itself once it is done: hands
// the request to a copy of this program that runs already, as a later start does, else tells the user so (a desktop
// notification and a line on standard error) and ends within a second. Gives the process's exit status. Before any
// thread exists.
int leaveToInstaller(InstanceGuard& guard, int& argc, char** argv);
