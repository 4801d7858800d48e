#pragma once

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

// Makes a text field paste as a terminal emulator does: on Ctrl+Shift+V only, while Ctrl+V is a control
// character for the program running in it and reaches the field as nothing. Install it on the field.
class TerminalPasteKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() != Qt::Key_V || !(modifiers & Qt::ControlModifier))
            return false;
        // Claimed before any shortcut sees it, as a terminal claims every key.
        event->accept();
        if (event->type() == QEvent::KeyPress && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
            if (auto* field = qobject_cast<QLineEdit*>(watched))
                field->paste();
        }
        return true;
    }
};
