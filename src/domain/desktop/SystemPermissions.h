#pragma once

#include "domain/desktop/InputMonitoringAccess.h"

// The permissions the global hotkey and the text output depend on.
struct SystemPermissions
{
    bool accessibilityGranted = false;
    InputMonitoringAccess inputMonitoring = InputMonitoringAccess::notRequested;
    bool coreGraphicsListenGranted = false;

    friend bool operator==(const SystemPermissions&, const SystemPermissions&) = default;
};
