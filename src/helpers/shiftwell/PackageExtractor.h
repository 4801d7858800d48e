#pragma once

#include "shiftwell/InstallLog.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

struct archive_entry;

// Unpacks an update package, a gzip-compressed tar, into an empty folder of ours. Only folders, regular files and
// links are taken, each inside the folder: a name that is absolute or has a ".." component, a symbolic link that
// leads out of the folder (or through another link out of it), a hard link to anything but a file unpacked before
// it, and any device, pipe or socket stop the run. Owners are never restored, nor set-user/group-id bits. A first
// reading of the headers bounds the unpacked size, the number of entries and the depth and length of names and checks
// the free space before anything is written; every write must succeed in full, and the new tree is on disk when
// extract() returns.
class PackageExtractor
{
public:
    // `checkpoint` runs between entries and between blocks of data, while the package is read and while it is
    // written and flushed: it may throw to stop the unpacking there.
    PackageExtractor(InstallLog& log, std::function<void()> checkpoint);

    // Unpacks the package open at `packageFd` into the folder open at `folderFd`. Throws InstallFailure, or what
    // the checkpoint throws; what was unpacked so far stays for the caller to remove.
    void extract(int packageFd, int folderFd);

private:
    // Checks one entry and writes its name (and a hard link's target) back in the form that was checked.
    void admit(archive_entry* entry);

    InstallLog& m_log;
    std::function<void()> m_checkpoint;
    std::set<std::string> m_files;   // regular files unpacked so far, the only targets a hard link may have
    std::set<std::string> m_written; // files and folders to flush to disk once all are written
};

// The components of a relative name, "." and empty ones left out; false when the name is absolute or has a ".."
// component.
bool relativeComponents(const std::string& name, std::vector<std::string>& components);

// Whether a symbolic link at `linkComponents` (its own name last) whose target is `target` resolves inside the
// folder. Lexical resolution alone can be fooled ("a/b/../.." where b is itself a link), so the rule is
// stricter: a relative target that climbs with leading ".." components no higher than the link's own folder and
// then only descends. Every link obeying it ends inside the folder, however links lead through each other.
bool linkStaysInside(const std::vector<std::string>& linkComponents, const std::string& target);
