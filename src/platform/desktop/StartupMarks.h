#pragma once

#include <QLoggingCategory>

// "StartupMarks": off unless QT_LOGGING_RULES turns its info level on ("StartupMarks.info=true"), as
// the start-up benchmark does.
Q_DECLARE_LOGGING_CATEGORY(lcStartupMarks)

// Where the start has got to, for the start-up benchmark: one line per mark,
// "startup.mark name=<name> monotonicMs=<ms>". The time is the system's monotonic clock (Linux
// CLOCK_MONOTONIC, shared by every process), so the benchmark places each mark against the moment it
// started the process. Costs nothing while the category is off. Any thread.
class StartupMarks
{
public:
    StartupMarks() = delete;

    static void mark(const char* name);
};
