#pragma once

#include <string>

// Why an installation stopped. The reason is for the user: the application shows it, after its own words, the next
// time it offers the same update, so it is one short line. The detail goes to the log.
struct InstallFailure
{
    std::string reason;
    std::string detail;
    bool retryable = false;
};
