// zovevide-webpage: the sign-in dialog's QR-login page, in a process of its own so that the web engine
// and the GL driver it needs are loaded only while the page is shown, and web content stays out of the
// process that holds the credentials. The application speaks to it over its standard input and output.
#include "ui/webpage/WebPageChannel.h"

#include <QApplication>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // The conversation keeps the original standard output to itself; what else writes there (the
    // engine's and Qt's own messages) goes to standard error instead.
    const int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 1;
    // A write after the application went away must not end the page with a signal.
    std::signal(SIGPIPE, SIG_IGN);
    // The web engine shares its GL contexts with the application object, which must know before it exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZovevideMac"));
    QApplication::setQuitOnLastWindowClosed(false);
    WebPageChannel page(STDIN_FILENO, channel);
    // Ends at once when the application closes the page's input. Not through quit(): that first asks every window to
    // close, and once the page lives in the application's window (a window foreign to this process) the loop never
    // ended. Nothing of an off-the-record page is kept to be saved, and the engine's own processes end with this one.
    QObject::connect(
        &page, &WebPageChannel::finished, &application, [] { ::_exit(0); }, Qt::QueuedConnection);
    return application.exec();
}
