#pragma once

#include "app/store/AppStore.h"

#include <memory>

class KeychainPrefetch;

// The Linux implementations of every facility the store works through. The store's keychain requests
// go through `credentials`, which already runs the store's first one.
AppStore::Environment liveEnvironment(std::shared_ptr<KeychainPrefetch> credentials);
