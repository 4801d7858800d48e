#include "app/AppStore.h"
#include "domain/BuildSettings.h"
#include "platform/TerminationSignals.h"
#include "ui/MainWindow.h"
#include "ui/ZovevideMacApp.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZovevideMac"));
    QApplication::setApplicationDisplayName(QStringLiteral("声笺"));
    QApplication::setApplicationVersion(QString::fromUtf8(BuildSettings::clientVersion));
    QApplication::setDesktopFileName(QString::fromUtf8(BuildSettings::bundleIdentifier));

    TerminationSignals signals;
    QObject::connect(&signals, &TerminationSignals::terminationRequested, &application, &QCoreApplication::quit);

    ZovevideMacApp app(std::make_unique<AppStore>(AppStore::Environment::live()));
    app.mainWindow().show();
    // With a tray the application lives on after its window is closed; without one, closing the
    // last window must still end it. Asked after the window is shown: it is a session-bus round trip.
    QTimer::singleShot(0, &application,
                       [] { QApplication::setQuitOnLastWindowClosed(!QSystemTrayIcon::isSystemTrayAvailable()); });
    return application.exec();
}
