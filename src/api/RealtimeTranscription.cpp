/*
 * Ties the object's lifetime to its Qt parent through the QObject base.
 */
#include "api/RealtimeTranscription.h"

RealtimeTranscription::RealtimeTranscription(QObject* parent) : QObject(parent) {}

void RealtimeTranscription::cancel() {}
