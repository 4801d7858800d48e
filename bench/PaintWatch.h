#pragma once

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QWidget>

// Installed on the application: notes that a paint event reached the watched widget, or a widget inside it, since
// `painted` was cleared (a page covered by its children gets none of its own).
class PaintWatch : public QObject
{
public:
    QPointer<QWidget> watched;
    bool painted = false;

    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !watched)
            return false;
        auto* widget = qobject_cast<QWidget*>(receiver);
        if (widget && (widget == watched || watched->isAncestorOf(widget)))
            painted = true;
        return false;
    }
};
