/*
 * Keeps the root path it is given and touches no files.
 */
#include "app/library/AccountLibraryCache.h"

AccountLibraryCache::AccountLibraryCache(const QString& root) : m_root(root) {}
