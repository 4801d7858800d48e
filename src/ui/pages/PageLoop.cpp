#include "ui/pages/PageLoop.h"

#include "domain/core/Clock.h"

#include <QEvent>
#include <QWidget>

PageLoop::PageLoop(QWidget& page, Clock& clock, std::chrono::milliseconds interval, Pass pass)
    : QObject(&page), m_page(page), m_clock(clock), m_interval(interval), m_pass(std::move(pass))
{
    // Minimising the window and closing it send the page a hide event too, restoring it a show event.
    page.installEventFilter(this);
    if (page.isVisible())
        start();
}

PageLoop::~PageLoop()
{
    stop();
}

bool PageLoop::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_page) {
        if (event->type() == QEvent::Show && !isRunning())
            start();
        else if (event->type() == QEvent::Hide)
            stop();
    }
    return QObject::eventFilter(watched, event);
}

void PageLoop::start()
{
    Q_EMIT started();
    // The body holds copies only: it may outlive this object by the end of a pass it was cancelled in.
    m_task = AsyncTask::start(
        [pass = m_pass, &clock = m_clock, interval = m_interval](CancellationToken token) -> QCoro::Task<> {
            while (!token.isCancelled()) {
                co_await pass(token);
                if (token.isCancelled())
                    co_return;
                const bool slept = co_await sleepFor(clock, interval, token);
                if (!slept)
                    co_return;
            }
        });
}

void PageLoop::stop()
{
    if (!m_task)
        return;
    m_task->cancel();
    m_task.reset();
}
