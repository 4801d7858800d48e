#pragma once

#include <QObject>
#include <QPointer>

class DesktopKeyboard;

// Types a result into the application that was in front when the recording began, pasting through
// the desktop keyboard that the hotkey listens on (so the listener knows the paste for its own).
// Main thread.
class TextInjector : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TextInjector)
public:
    // Without a keyboard nothing can be pasted.
    explicit TextInjector(DesktopKeyboard* keyboard, QObject* parent = nullptr);

private:
    QPointer<DesktopKeyboard> m_keyboard;
};
