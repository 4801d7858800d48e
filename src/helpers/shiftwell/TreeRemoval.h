#pragma once

#include <string>
#include <vector>

// Removes `name` in the folder open at `parentFd`, and everything under it when it is a folder. Links are removed,
// never followed, and every step works relative to an open folder, so nothing outside the tree is reached even if
// the tree changes meanwhile. Holds a few descriptors however deep the tree. Goes on past what it can't remove;
// false when anything is left, and at once when a folder of the tree was moved out from under it.
bool removeTree(int parentFd, const char* name);

// Adds the names in the folder open at `folderFd` ("." and ".." left out) to `names`; false when it can't be read.
// Names first, removal after: readdir() is unspecified for entries removed while it reads.
bool readNames(int folderFd, std::vector<std::string>& names);
