#pragma once

#include <cerrno>
#include <string>

// Why an installation stopped. The reason is for the user: the application shows it, after its own words, the next
// time it offers the same update, so it is one short line. The detail goes to the log. A retryable failure came
// from the machine (space, I/O, a start that did not report), not from the package, and may pass at a later try.
struct InstallFailure
{
    std::string reason;
    std::string detail;
    bool retryable = false;
};

// The one rule for every failure that carries an errno: one of the machine (space, quotas, I/O, descriptors, memory,
// a file system mounted read-only, an interruption) may pass, so it is worth another try; anything else says what
// the package or the install is and stays.
inline bool ofTheMachine(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EFBIG:
    case ENOMEM:
    case EROFS:
    case EMFILE:
    case ENFILE:
    case EAGAIN:
    case EINTR:
    case ETXTBSY:
        return true;
    default:
        return false;
    }
}
