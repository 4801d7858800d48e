#pragma once

#include <thread>

// Loads fontconfig's configuration and font caches on a thread of its own while the application starts.
// Qt does the same on the main thread the first time it lays out text (for the main window, ~7 ms here)
// and then finds it done: fontconfig keeps one configuration per process and builds it once, whichever
// thread asks first, from the same files and environment. It is the very library Qt uses, found among
// those already loaded rather than linked, so nothing Qt sees changes. Create it before QApplication on
// the main thread; the destructor waits for the thread.
class FontConfigWarmup
{
public:
    FontConfigWarmup();
    ~FontConfigWarmup();
    FontConfigWarmup(const FontConfigWarmup&) = delete;
    FontConfigWarmup& operator=(const FontConfigWarmup&) = delete;

private:
    std::thread m_thread;
};
