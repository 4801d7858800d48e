/*
 * Stores the reason by move, for description() to return unchanged.
 */
#include "platform/desktop/LaunchAtLoginError.h"

#include <utility>

LaunchAtLoginError::LaunchAtLoginError(QString reason) : m_reason(std::move(reason)) {}
