#pragma once

#include <QObject>
#include <QPointer>

#include "domain/core/Cancellation.h"
#include "domain/desktop/RunningApplication.h"

#include <optional>

#include <qcoro/qcorotask.h>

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

    void setTargetApplication(std::optional<RunningApplication> application) { m_target = std::move(application); }
    QCoro::Task<> inject(QString text, bool restoreClipboard, CancellationToken cancellation = {})
    {
        Q_UNUSED(text);
        Q_UNUSED(restoreClipboard);
        Q_UNUSED(cancellation);
        co_return;
    }

private:
    QPointer<DesktopKeyboard> m_keyboard;
    std::optional<RunningApplication> m_target;
};
