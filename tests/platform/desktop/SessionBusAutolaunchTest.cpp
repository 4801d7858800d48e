/*
 * Checks when the session bus address is replaced by "disabled:", first as a plain decision on two
 * given values, then through the process environment and a real connection attempt. The decision
 * keeps any address already named and otherwise looks for a socket called "bus" in the runtime
 * folder. The second test relies on that result being written to the environment before libdbus
 * first reads it for the connection.
 */
#include "platform/desktop/SessionBusAutolaunch.h"

#include "support/ScopedEnvironmentVariable.h"
#include "support/TestSupport.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>

#include <optional>

namespace {

TEST(SessionBusAutolaunch, OnlyAMissingBusIsReplaced)
{
    QTemporaryDir withSocket;
    QTemporaryDir withFile;
    QTemporaryDir empty;
    ASSERT_TRUE(withSocket.isValid() && withFile.isValid() && empty.isValid());
    // The server has to live through the whole table: its socket file exists only while it
    // listens.
    QLocalServer userBus;
    ASSERT_TRUE(userBus.listen(withSocket.filePath(QStringLiteral("bus"))));
    // An ordinary file with the right name shows that the kind of file counts, not just that
    // something exists there.
    QFile notASocket(withFile.filePath(QStringLiteral("bus")));
    ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));

    struct Row
    {
        const char* name;
        QByteArray address;
        QByteArray runtimeDirectory;
        // std::nullopt means that the environment is left alone, as opposed to an address to set.
        std::optional<QByteArray> replacement;
    };
    const Row rows[] = {
        {"a named bus", "unix:path=/nowhere/bus", {}, std::nullopt},
        {"a named bus beside the user's socket", "unix:abstract=x", QFile::encodeName(withSocket.path()), std::nullopt},
        {"the user's bus socket", {}, QFile::encodeName(withSocket.path()), std::nullopt},
        {"no runtime folder", {}, {}, QByteArray("disabled:")},
        {"a runtime folder without a bus", {}, QFile::encodeName(empty.path()), QByteArray("disabled:")},
        {"a bus that is no socket", {}, QFile::encodeName(withFile.path()), QByteArray("disabled:")},
        {"a relative runtime folder", {}, "run/user", QByteArray("disabled:")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SessionBusAutolaunch::replacementAddress(row.address, row.runtimeDirectory), row.replacement);
    }
}

TEST(SessionBusAutolaunch, WithoutABusTheSessionConnectionFailsOnTheAddress)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const ScopedEnvironmentVariable address("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedEnvironmentVariable runtimeDirectory("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // No X display either: had the address not been set, libdbus could not autolaunch anyway.
    const ScopedEnvironmentVariable display("DISPLAY", std::nullopt);

    EXPECT_TRUE(SessionBusAutolaunch::preventWithoutSessionBus());
    EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), QByteArray("disabled:"));
    // The first call left "disabled:" in the variable, which now counts as a named bus, so there
    // is nothing more to replace.
    EXPECT_FALSE(SessionBusAutolaunch::preventWithoutSessionBus());

    // libdbus refuses the address itself instead of looking for a bus to launch.
    const QDBusConnection session = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("probe"));
    EXPECT_FALSE(session.isConnected());
    EXPECT_TRUE(session.lastError().message().contains(QStringLiteral("address"), Qt::CaseInsensitive))
        << session.lastError().message().toStdString();
    // Qt keeps a named connection in a process-wide table until it is disconnected, even when the
    // connection failed.
    QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
}

} // namespace
