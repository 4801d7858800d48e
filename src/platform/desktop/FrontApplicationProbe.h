#pragma once

#include "domain/desktop/PasteShortcut.h"
#include "domain/desktop/RunningApplication.h"

#include <optional>

#include <qcoro/qcorotask.h>

// The application whose window is active on the desktop. Main thread.
class FrontApplicationProbe
{
public:
    virtual ~FrontApplicationProbe() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // What tells which key the program behind the application's window pastes on; its class alone where nothing
    // more can be told.
    virtual WindowProgram programOf(const RunningApplication& application)
    {
        return {.windowClass = application.bundleIdentifier};
    }
    // What kind of widget has the focus in the application, where it says so in time; asked only where it decides the
    // key (it costs a round of questions to the program).
    virtual QCoro::Task<FocusedWidget> focusedWidgetOf(const RunningApplication& application)
    {
        Q_UNUSED(application);
        co_return FocusedWidget::unknown;
    }
};
