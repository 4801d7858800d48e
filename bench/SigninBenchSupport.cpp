/*
 * Times a page from creation to its callback, twice in one process, and weighs the process tree
 * around those openings. The caller's function builds the page inside a fresh host widget, and the
 * event loop then runs until the callback sets a flag. Memory is read before the first opening,
 * during it and after the second close, each time after a pause that lets processes start or exit.
 */
#include "SigninBenchSupport.h"

#include "support/ProcessTree.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QVBoxLayout>

#include <cstdio>

#include <unistd.h>

namespace SigninBench {

namespace {

constexpr qint64 kLoadLimitMs = 60000;

void settle(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

// Shared pages are divided among their users in PSS, so the figures of several processes can be
// added. A process that has gone or cannot be read counts as 0.
qint64 pssKiB(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = rollup.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

double memoryMiB()
{
    // This process and every one below it: the page's program and the engine's own processes.
    qint64 total = pssKiB(::getpid());
    for (const pid_t pid : ProcessTree::descendants())
        total += pssKiB(pid);
    return double(total) / 1024.0;
}

int measure(const std::function<bool(QWidget* host, std::function<void()> reached)>& open)
{
    QWidget window;
    window.resize(320, 248);
    window.show();
    settle(300);
    const double before = memoryMiB();

    double times[2] = {0, 0};
    double whileOpen = 0;
    for (double& time : times) {
        auto* host = new QWidget(&window);
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(0, 0, 0, 0);
        host->resize(window.size());
        QElapsedTimer timer;
        timer.start();
        bool reached = false;
        if (!open(host, [&reached] { reached = true; })) {
            std::fprintf(stderr, "the page could not be made\n");
            return 1;
        }
        host->show();
        while (!reached && timer.elapsed() < kLoadLimitMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        time = double(timer.nsecsElapsed()) / 1e6;
        if (!reached) {
            std::fprintf(stderr, "the page did not reach its callback\n");
            return 1;
        }
        settle(500);
        // Still 0 only in the first pass, so the open figure belongs to the cold page.
        if (whileOpen == 0)
            whileOpen = memoryMiB();
        // The callback holds a reference to this pass's `reached`, so the host is deleted while
        // that variable still exists.
        delete host;
        settle(1000);
    }
    settle(1000);
    const double after = memoryMiB();
    std::printf("RESULT %.1f %.1f %.1f %.1f %.1f\n", times[0], times[1], before, whileOpen, after);
    std::fflush(stdout);
    return 0;
}

} // namespace SigninBench
