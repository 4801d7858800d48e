// The start-up benchmark's baseline: what any Qt Widgets program costs to show one empty window.
#include <QApplication>
#include <QLoggingCategory>
#include <QMainWindow>

#include <chrono>

// The application's start-up marks, in the same category and form, so the benchmark places both alike.
Q_LOGGING_CATEGORY(lcStartupMarks, "StartupMarks", QtWarningMsg)

namespace {

void mark(const char* name)
{
    const std::chrono::duration<double, std::milli> now = std::chrono::steady_clock::now().time_since_epoch();
    qCInfo(lcStartupMarks, "startup.mark name=%s monotonicMs=%.3f", name, now.count());
}

} // namespace

int main(int argc, char** argv)
{
    mark("main");
    QApplication app(argc, argv);
    mark("qapplication");
    QMainWindow window;
    window.setWindowTitle(QStringLiteral(ZV_BARE_WINDOW_TITLE));
    // The application's minimum size: the window's backing store is part of the memory compared.
    window.resize(1000, 680);
    window.show();
    mark("window.shown");
    return app.exec();
}
