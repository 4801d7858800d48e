#include "app/dictation/DoverevidSession.h"

DoverevidSession::DoverevidSession(QObject* parent) : QObject(parent) {}

void DoverevidSession::cancel() {}
