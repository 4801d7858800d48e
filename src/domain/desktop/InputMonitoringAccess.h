/*
 * Keeps a refusal apart from access that was never requested.
 */
#pragma once

enum class InputMonitoringAccess { granted, denied, notRequested };
