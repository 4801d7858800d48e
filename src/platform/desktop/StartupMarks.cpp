/*
 * Logs a named point of the start with a monotonic time in fractional milliseconds.
 */
#include "platform/desktop/StartupMarks.h"

#include "domain/core/Clock.h"
#include "domain/core/Logging.h"

#include <chrono>

Q_LOGGING_CATEGORY(lcStartupMarks, "StartupMarks", QtWarningMsg)

void StartupMarks::mark(const char* name)
{
    // Leaves before the clock is read or a line is built.
    if (!lcStartupMarks().isInfoEnabled())
        return;
    const std::chrono::duration<double, std::milli> now = Clock::system().monotonicNow();
    logEvent(lcStartupMarks, EventLine("startup.mark").add("name", name).add("monotonicMs", now.count()));
}
