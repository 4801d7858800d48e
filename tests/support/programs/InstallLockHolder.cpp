// An installer of updates as other processes see it: holds the file or folder ZV_LOCK_PATH names locked (flock
// LOCK_EX, LOCK_SH with ZV_LOCK_SHARED set) until its standard input ends, under whatever name and command line it
// was started with, and writes "locked <pid>" once it holds it, <pid> being the process that holds the lock's
// descriptor then. With ZV_LOCK_LEAVE set it leaves the lock to a child of its own, which inherits the descriptor,
// and ends: the lock then belongs to a process that /proc/locks does not name, which holds it until it is ended by a
// signal.
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main()
{
    const char* path = std::getenv("ZV_LOCK_PATH");
    if (!path)
        return 2;
    const int lock = ::open(path, O_RDONLY);
    if (lock < 0 || ::flock(lock, (std::getenv("ZV_LOCK_SHARED") ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0)
        return 3;
    if (std::getenv("ZV_LOCK_LEAVE")) {
        const pid_t child = ::fork();
        if (child < 0)
            return 4;
        if (child > 0) {
            std::printf("locked %d\n", int(child));
            return 0;
        }
        // Not the end of the input it shares with us: whoever started us closes that pipe once we have ended.
        for (;;)
            ::pause();
    } else {
        std::printf("locked %d\n", int(::getpid()));
        std::fflush(stdout);
    }
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
