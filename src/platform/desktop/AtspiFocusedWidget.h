#pragma once

#include "domain/desktop/PasteShortcut.h"

#include <QDBusConnection>
#include <QFuture>
#include <QHash>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

// Asks a program over the accessibility bus (AT-SPI) what kind of widget has its keyboard focus: the role of its
// focused object, never its text. GTK programs register there by themselves; a Qt program only while accessibility is
// on for the desktop, which is never turned on here. Nothing is started: where the session has no accessibility bus,
// the answer is `unknown` at once. Main thread.
class AtspiFocusedWidget
{
public:
    // The whole question is answered within this, or `unknown`: a program answers in 15–115 ms on an idle machine.
    static constexpr std::chrono::milliseconds answerLimit{400};

    AtspiFocusedWidget();
    ~AtspiFocusedWidget();
    AtspiFocusedWidget(const AtspiFocusedWidget&) = delete;
    AtspiFocusedWidget& operator=(const AtspiFocusedWidget&) = delete;

    // The focused widget of the application that `processID` registered on the bus; `unknown` where it has none there,
    // its focused objects disagree, or the bus doesn't answer within `answerLimit`.
    QCoro::Task<FocusedWidget> focusedWidgetOf(qint64 processID);

    // What a role's name (as the bus spells it) tells of the widget.
    static FocusedWidget widgetOfRole(const QString& roleName);

private:
    struct State;

    std::shared_ptr<State> m_state;
};
