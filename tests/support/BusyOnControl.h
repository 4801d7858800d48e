#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QObject>

// An event loop that is busy on the Ctrl press, as a slow application's is: a target that fetches a
// paste late. Install it on the focused widget; no time does nothing.
class BusyOnControl : public QObject
{
public:
    explicit BusyOnControl(int ms = 0, QObject* parent = nullptr) : QObject(parent), busyMs(ms) {}

    int busyMs = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (busyMs > 0 && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Control &&
            !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < busyMs) {
            }
        }
        return QObject::eventFilter(watched, event);
    }
};
