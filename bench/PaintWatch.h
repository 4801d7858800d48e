#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Installed on the application: notes that a paint event reached the watched widget since `painted` was cleared.
class PaintWatch : public QObject
{
public:
    QPointer<QWidget> watched;
    bool painted = false;

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && receiver == watched)
            painted = true;
        return false;
    }
};
