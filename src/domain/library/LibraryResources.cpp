/*
 * Keeps one resource folder object for the process behind a mutex; callers receive shared
 * ownership, so replacing the folder leaves those still using the former one undisturbed.
 */
#include "domain/library/LibraryResources.h"

#include <mutex>

namespace {

std::mutex g_mutex;
std::shared_ptr<const LibraryResourceFolder> g_shared;

} // namespace

void LibraryResources::setShared(const QString& folder)
{
    auto resources = std::make_shared<const LibraryResourceFolder>(folder);
    const std::lock_guard lock(g_mutex);
    g_shared = std::move(resources);
}

std::shared_ptr<const LibraryResourceFolder> LibraryResources::shared()
{
    const std::lock_guard lock(g_mutex);
    if (!g_shared)
        g_shared = std::make_shared<const LibraryResourceFolder>(QString());
    return g_shared;
}
