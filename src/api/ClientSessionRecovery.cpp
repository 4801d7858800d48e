/*
 * Hands the parent to QObject, which deletes this object along with it.
 */
#include "api/ClientSessionRecovery.h"

ClientSessionRecovery::ClientSessionRecovery(QObject* parent) : QObject(parent) {}
