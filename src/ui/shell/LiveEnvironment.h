#pragma once

#include "app/store/AppStore.h"

// The Linux implementations of every facility the store works through.
AppStore::Environment liveEnvironment();
