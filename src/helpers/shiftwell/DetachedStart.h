#pragma once

#include <string>

#include <sys/types.h>

// The variable that tells a started application on which descriptor to report that it runs.
inline constexpr const char* startReportVariable = "ZOVEVIDE_UPDATE_REPORT_FD";

// Starts `program` with no arguments, in a session of its own, its standard streams on the null device, with this
// process's environment and working folder, and does not wait for it. With a `reportFd`, the program gets it as
// descriptor 3, named by startReportVariable; without one, the variable is not passed on. Returns its pid, or -1
// with errno set when it could not be executed.
pid_t startDetached(const std::string& program, int reportFd = -1);
