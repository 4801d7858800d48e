// Starts a helper as its child, the way the application does, and passes its exit status on
// (128 + signal when it was killed). Built several times, each copy signed differently.
//
//   keychain-parent <helper> [arguments...]
//   keychain-parent --orphan <helper> [arguments...]   the child runs the helper only after this
//                                                      process has exited (it is re-parented)

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv)
{
    bool orphan = argc > 1 && std::strcmp(argv[1], "--orphan") == 0;
    char** command = argv + (orphan ? 2 : 1);
    if (!*command)
        return 64;
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return 71;
    if (child == 0) {
        if (orphan) {
            while (::getppid() == self)
                ::usleep(1000);
        }
        ::execv(command[0], command);
        ::_exit(127);
    }
    if (orphan)
        return 0;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
