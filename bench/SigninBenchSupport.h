#pragma once

#include <QWidget>

#include <functional>

// What the sign-in benchmark's two kinds of child share: the window, the clock and the memory count.
namespace SigninBench {

class LoadWatcher : public QObject
{
    Q_OBJECT
public:
    bool loaded = false;
    bool succeeded = false;
public Q_SLOTS:
    void finished(bool ok)
    {
        loaded = true;
        succeeded = ok;
    }
};

// PSS of this process and all its descendants, in MiB.
double memoryMiB();

// Opens a page twice in a 320 × 248 window (`open` makes it inside the host and returns the object with
// the loadFinished(bool) signal), closing it in between, and prints
// "RESULT <cold ms> <warm ms> <MiB before> <MiB open> <MiB after close>". Returns the exit status.
int measure(const std::function<QObject*(QWidget* host)>& open);

} // namespace SigninBench
