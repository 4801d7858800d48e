#pragma once

#include <string>

#include <sys/types.h>

// Starts `program` with no arguments, in a session of its own, its standard streams on the null device, with this
// process's environment and working folder, and does not wait for it. Returns its pid, or -1 with errno set when it
// could not be executed.
pid_t startDetached(const std::string& program);
