#pragma once

#include <QStringList>

// A user namespace with a mount namespace of its own, where an unprivileged test may mount small file systems
// (util-linux `unshare`, as root of that user namespace). Machines that give no such namespace skip those tests.
namespace MountNamespace {

// Whether this machine gives a process such a namespace, and lets it mount a tmpfs there.
bool available();

// The command that runs the program and arguments after it in one: "unshare" and its options.
QStringList command();

} // namespace MountNamespace
