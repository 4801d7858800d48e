#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

// An application started by the installer after an update tells it that it runs, so that the installer takes the
// new tree; until then the old one stays at the install root. The installer names the descriptor in an environment
// variable. An application the installer started again after a failed install is told, in another variable, which
// package not to hand over again while it runs (the record of the failure may not have fitted on the disk): its bytes,
// so that a corrected package published since under the same name is not refused with it.
class UpdateStartReport
{
public:
    UpdateStartReport() = delete;

    // Takes the descriptor and the refusal out of the environment (nothing started later inherits them). First
    // thing in main(), before any thread exists: it changes the environment.
    static void adopt();

    // Whether the installer started us on trial and waits for our report (or did until we sent it): such a run
    // hands no update over, since the installer stops it once it has reported.
    static bool awaited();

    // "started <version>" to the installer, once; nothing when the installer did not start us.
    static void send(QByteArrayView version);

    // Tells the installer that this start found another copy of the application running and handed over to it,
    // which says nothing about the new version; nothing when the installer did not start us.
    static void sendAnotherCopyRuns();

    // A package the installer failed to install just before it started us, and why. `sha256`: its bytes' digest in
    // lower case, empty when the installer could not read them (the path alone names the package then).
    struct Refusal
    {
        QString reason;
        QString sha256;
        QString package;
    };
    static const std::optional<Refusal>& refusal();
};
