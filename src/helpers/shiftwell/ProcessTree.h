#pragma once

#include "shiftwell/InstallLog.h"
#include "shiftwell/UniqueFd.h"

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// A process and everything it started: its process group when it leads one of its own, and its descendants, wherever
// they went. Each is held by a pidfd from the moment it is found, so that no signal reaches a process that took over a
// number meanwhile. They are found before the first signal and again while they end, since a parent that ends hands
// its children to another; before the kill they are all stopped, and found again until no new one turns up, so that
// none starts another unseen.
class ProcessTree
{
public:
    // What /proc/<pid>/stat tells of a process.
    struct Stat
    {
        char state = '?';
        pid_t parent = 0;
        pid_t group = 0;
        // Clock ticks since boot at its start.
        unsigned long long start = 0;
    };
    static std::optional<Stat> statOf(pid_t pid);
    // Every process /proc lists, this one left out.
    static std::vector<pid_t> listed();
    // A pidfd of `pid`; invalid, errno set, when there is none.
    static UniqueFd pidfd(pid_t pid);
    // Whether `pid` runs the program at `executable`. Pids are reused: one running anything else is another process.
    static bool runs(pid_t pid, const std::string& executable);

    // `process` is a pidfd of `pid`.
    ProcessTree(pid_t pid, int process);

    // Asks every process of the tree to end (SIGTERM), waits up to `waitMs` and kills what still runs. A readable
    // `wakeFd` (-1: none) cuts the wait short and leaves the rest to end by the signal they were sent. True when
    // nothing of the tree runs any more.
    bool end(long waitMs, int wakeFd, InstallLog& log);

private:
    struct Member
    {
        pid_t pid;
        UniqueFd ownFd; // invalid for the root, whose descriptor is the caller's
        int fd;
    };

    // Waits up to `limitMs` for a process of the tree to end, or for `wakeFd` (-1: none) to be readable; true for the
    // latter.
    bool awaitChange(int wakeFd, long limitMs) const;
    // Adds the processes of the tree not found yet; returns how many.
    std::size_t find();
    bool belongs(const Stat& stat) const;
    bool isMember(pid_t pid) const;
    void signal(int number, std::size_t from = 0) const;
    std::vector<pid_t> running() const;
    void stopAll();

    pid_t m_root;
    bool m_leadsGroup;
    std::vector<Member> m_members;
};
