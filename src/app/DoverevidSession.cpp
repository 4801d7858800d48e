/*
 * Passes its parent to QObject; cancel() has no effect.
 */
#include "app/DoverevidSession.h"

DoverevidSession::DoverevidSession(QObject* parent) : QObject(parent) {}

void DoverevidSession::cancel() {}
