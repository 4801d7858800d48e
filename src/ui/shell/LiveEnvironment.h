#pragma once

#include "app/store/AppEnvironment.h"

#include <memory>

class KeychainPrefetch;

// The Linux implementations of every facility, the service of the build settings (and of the
// ZOVEVIDE_* variables) and the system clock. The store's keychain requests go through `credentials`,
// which already runs the store's first one.
AppEnvironment liveEnvironment(std::shared_ptr<KeychainPrefetch> credentials);
