/*
 * Builds the injector as a QObject that a given parent deletes.
 */
#include "platform/TextInjector.h"

TextInjector::TextInjector(QObject* parent) : QObject(parent) {}
