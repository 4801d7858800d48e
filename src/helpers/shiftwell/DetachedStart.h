#pragma once

#include <string>

#include <sys/types.h>

// The variable that tells a started application on which descriptor to report that it runs.
inline constexpr const char* startReportVariable = "ZOVEVIDE_UPDATE_REPORT_FD";
// The variable that tells an application started again after a failed install not to hand that package over again
// while it runs: "<reason>\t<SHA-256 of the package, lower-case hex; empty when it could not be read>\t<package
// path>". It holds even when the record of the failure could not be written.
inline constexpr const char* refusedPackageVariable = "ZOVEVIDE_UPDATE_REFUSED";

struct DetachedStartOptions
{
    // Given to the program as descriptor 3, named by startReportVariable; without one, the variable is not passed.
    int reportFd = -1;
    // The program is killed (SIGKILL) when this process ends, however it ends, so that a trial start never outlives
    // the installer that judges it: a start that hangs before its report acts on SIGTERM only through an event loop
    // that never turns, and would hold the application's instance guard for good.
    bool endsWithUs = false;
    // The value of refusedPackageVariable for the program; not passed when empty.
    std::string refusedPackage;
};

// Starts `program` with no arguments, in a session of its own, its standard streams on the null device, no other
// descriptor of ours but the report's, with this process's environment (less the two variables above unless
// `options` gives them) and working folder, and does not wait for it. Returns its pid, or -1 with errno set when it
// could not be executed.
pid_t startDetached(const std::string& program, const DetachedStartOptions& options = {});
