#pragma once

#include "app/store/AppEnvironment.h"

// The Linux implementations of every facility, the service of the build settings (and of the
// ZOVEVIDE_* variables) and the system clock.
AppEnvironment liveEnvironment();
