/*
 * install() answers false whatever it is given, and none of the callbacks is run from here.
 */
#include "platform/GlobalHotkeyService.h"

GlobalHotkeyService::GlobalHotkeyService(QObject* parent) : QObject(parent) {}

bool GlobalHotkeyService::install(const HotkeyChoice&, const SystemPermissions&)
{
    return false;
}

void GlobalHotkeyService::uninstall() {}

void GlobalHotkeyService::discardPendingGesture() {}
