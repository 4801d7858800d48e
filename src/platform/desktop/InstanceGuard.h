#pragma once

#include <QList>
#include <QObject>

#include <sys/types.h>

// Keeps the application to one running copy for the user, and carries a later start's request to that
// copy: the desktop's way to start an application is to start it again, and two copies would write the
// same files and stage the same update. Main thread.
class InstanceGuard : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(InstanceGuard)
public:
    using QObject::QObject;
    ~InstanceGuard() override = default;

    // First thing, before anything of the application starts and before the Qt application object
    // exists: true when this process is the one running copy, which it then stays until it ends.
    virtual bool claim() = 0;
    // The other processes that hold the claim now, found without claiming anything: a start that must not become the
    // running copy (an installer works on the application) may still reach one that runs.
    virtual QList<pid_t> claimants() const = 0;
    // The running copy, once the Qt application object exists: from then on a later start reaches it
    // (activationRequested, from the event loop).
    virtual void serve() = 0;
    // A later start, once a Qt application object exists: hands its request to the running copy, which
    // may itself still be starting. True when the running copy took it.
    virtual bool handOver() = 0;

Q_SIGNALS:
    // A later start asked the running copy to show itself.
    void activationRequested();
};
