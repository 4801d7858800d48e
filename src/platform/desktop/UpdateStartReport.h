#pragma once

#include <QByteArrayView>

// An application started by the installer after an update tells it that it runs, so that the installer keeps the
// new tree; until then the old one waits beside it. The installer names the descriptor in an environment variable.
class UpdateStartReport
{
public:
    UpdateStartReport() = delete;

    // Takes the descriptor out of the environment (nothing started later inherits it). First thing in main(),
    // before any thread exists: it changes the environment.
    static void adopt();

    // "started <version>" to the installer, once; nothing when the installer did not start us.
    static void send(QByteArrayView version);
};
