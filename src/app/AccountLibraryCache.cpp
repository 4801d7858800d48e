/*
 * Keeps the given root path in the cache object and does nothing else.
 */
#include "app/AccountLibraryCache.h"

AccountLibraryCache::AccountLibraryCache(const QString& root) : m_root(root) {}
