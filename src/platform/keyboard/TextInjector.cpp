#include "platform/keyboard/TextInjector.h"

TextInjector::TextInjector(QObject* parent) : QObject(parent) {}
