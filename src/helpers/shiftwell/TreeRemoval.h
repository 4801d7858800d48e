#pragma once

// Removes `name` in the folder open at `parentFd`, and everything under it when it is a folder. Links are removed,
// never followed, and every step works relative to an open folder, so nothing outside the tree is reached even if
// the tree changes meanwhile. Goes on past what it can't remove; false when anything is left.
bool removeTree(int parentFd, const char* name);
