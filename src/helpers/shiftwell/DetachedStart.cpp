#include "shiftwell/DetachedStart.h"

#include "shiftwell/UniqueFd.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

pid_t startDetached(const std::string& program)
{
    // The child reports a failed exec through a pipe that a successful exec closes.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    UniqueFd reader(report[0]);
    UniqueFd writer(report[1]);
    // Only async-signal-safe calls in the child: everything it needs is made here.
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::setsid();
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                ::close(null);
        }
        ::execv(program.c_str(), arguments);
        const int error = errno;
        [[maybe_unused]] const ssize_t written = ::write(writer.get(), &error, sizeof error);
        ::_exit(127);
    }
    writer.reset();
    int error = 0;
    ssize_t count = -1;
    do {
        count = ::read(reader.get(), &error, sizeof error);
    } while (count < 0 && errno == EINTR);
    if (count == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        errno = error;
        return -1;
    }
    return pid;
}
