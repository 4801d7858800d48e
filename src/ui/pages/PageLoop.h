#pragma once

#include "domain/core/AsyncTask.h"
#include "domain/core/Cancellation.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class Clock;
class QWidget;

// A page's refresh while it is on screen: a pass at once when the page shows, then another `interval` after
// each pass has ended, on the given clock, until the page hides (another page chosen, its window closed or
// minimised) or goes. Showing it again starts afresh with a pass at once. A pass is told of the end through
// its token and must not touch the page after a suspension: the page may be gone. Main thread.
class PageLoop : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(PageLoop)
public:
    using Pass = std::function<QCoro::Task<>(CancellationToken)>;

    // A child of `page`; `clock` must outlive it.
    PageLoop(QWidget& page, Clock& clock, std::chrono::milliseconds interval, Pass pass);
    ~PageLoop() override;

    bool isRunning() const { return m_task.has_value(); }

Q_SIGNALS:
    // The page has just shown and the first pass is about to run.
    void started();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();
    void stop();

    QWidget& m_page;
    Clock& m_clock;
    std::chrono::milliseconds m_interval;
    Pass m_pass;
    std::optional<AsyncTask> m_task;
};
