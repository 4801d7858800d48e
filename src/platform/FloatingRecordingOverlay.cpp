/*
 * Builds the overlay as a QObject that a given parent deletes.
 */
#include "platform/FloatingRecordingOverlay.h"

FloatingRecordingOverlay::FloatingRecordingOverlay(QObject* parent) : QObject(parent) {}
