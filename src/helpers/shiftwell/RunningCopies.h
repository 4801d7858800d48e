#pragma once

#include "shiftwell/InstallLog.h"

#include <string>

// The copies of the application that run beside the installer. One the user starts while the package is unpacked
// would meet the new application on trial, which hands over to it, and would run on from a tree that trades places:
// it is ended before the trial, with everything it started. Only copies started after the application that handed
// over ended are the install's; one that ran before (another login of the same user, with an instance guard of its
// own) is left alone. And when the new application says another copy runs, the session's instance guard tells
// whether one does.
class RunningCopies
{
public:
    // Notes the time: copies of `program` that start from now on are started during the install.
    explicit RunningCopies(std::string program);

    // Ends every copy of the program of this user started since, each with everything it started: SIGTERM, and
    // SIGKILL after `waitMs`. A readable `wakeFd` (an end signal) stops the waiting; what was asked to end will.
    void endStartedSince(long waitMs, int wakeFd, InstallLog& log) const;

    // Whether another process holds the application's instance guard, "<bundle identifier>.lock" in the runtime
    // folder the application finds in this environment, as a running copy does.
    static bool instanceGuardHeld(InstallLog& log);

private:
    std::string m_program;
    // In clock ticks since boot, as /proc counts a process's start.
    unsigned long long m_since;
};
