#include "platform/keyboard/TextInjector.h"

#include "platform/keyboard/DesktopKeyboard.h"

TextInjector::TextInjector(DesktopKeyboard* keyboard, QObject* parent) : QObject(parent), m_keyboard(keyboard) {}
