#include "platform/desktop/AtspiFocusedWidget.h"

#include "domain/core/Logging.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDeadlineTimer>
#include <QList>
#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString dbusService = u"org.freedesktop.DBus"_s;
const QString dbusPath = u"/org/freedesktop/DBus"_s;
const QString dbusInterface = u"org.freedesktop.DBus"_s;
const QString launcherService = u"org.a11y.Bus"_s;
const QString rootPath = u"/org/a11y/atspi/accessible/root"_s;
const QString collectionInterface = u"org.a11y.atspi.Collection"_s;
const QString accessibleInterface = u"org.a11y.atspi.Accessible"_s;

// The protocol's numbers: a match type, a sort order, a state's bit in the state set.
constexpr int matchAll = 1;
constexpr quint32 sortCanonical = 1;
constexpr int stateFocused = 12;

// A Collection match rule that asks for the focused objects alone: (aiia{ss}iaiiasib).
struct FocusedRule
{
};

QDBusArgument& operator<<(QDBusArgument& argument, const FocusedRule&)
{
    argument.beginStructure();
    argument << QList<int>{1 << stateFocused, 0} << matchAll;
    argument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
    argument.endMap();
    argument << matchAll << QList<int>{} << matchAll << QStringList{} << matchAll << false;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FocusedRule&)
{
    return argument;
}

struct ObjectReference
{
    QString service;
    QString path;
};

std::vector<ObjectReference> objectReferences(const QDBusMessage& reply)
{
    std::vector<ObjectReference> references;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return references;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentSignature() != u"a(so)")
        return references;
    argument.beginArray();
    while (!argument.atEnd()) {
        ObjectReference reference;
        QDBusObjectPath path;
        argument.beginStructure();
        argument >> reference.service >> path;
        argument.endStructure();
        reference.path = path.path();
        references.push_back(std::move(reference));
    }
    argument.endArray();
    return references;
}

int msLeft(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(1, deadline.remainingTime()));
}

QCoro::Task<QDBusMessage> ask(QDBusConnection connection, const QDBusMessage& message, const QDeadlineTimer& deadline)
{
    co_return co_await qCoro(connection.asyncCall(message, msLeft(deadline))).waitForFinished();
}

QDBusMessage methodCall(const QString& service, const QString& path, const QString& interface, const QString& method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    // A question must start nothing: asking the launcher that way would start the accessibility bus, and Qt programs
    // started afterwards would join it.
    message.setAutoStartService(false);
    return message;
}

constexpr std::chrono::milliseconds focusLookInterval{20};

} // namespace

Q_DECLARE_METATYPE(FocusedRule)

struct AtspiFocusedWidget::State
{
    // The accessibility bus's address, and the connection to it, made off the main thread: connecting waits on the
    // bus's answer, which a hung bus never gives.
    QString address;
    QString connectionName;
    QFuture<bool> connecting;
    // The process of each connection on it, as the bus told it (a connection's process never changes).
    QHash<QString, qint64> processes;
};

AtspiFocusedWidget::AtspiFocusedWidget() : m_state(std::make_shared<State>())
{
    qDBusRegisterMetaType<FocusedRule>();
}

AtspiFocusedWidget::~AtspiFocusedWidget()
{
    // A connection still being made is let go once it is.
    if (!m_state->connectionName.isEmpty() && m_state->connecting.isFinished())
        QDBusConnection::disconnectFromBus(m_state->connectionName);
}

FocusedWidget AtspiFocusedWidget::widgetOfRole(const QString& roleName)
{
    if (roleName == u"terminal")
        return FocusedWidget::terminal;
    if (roleName == u"text" || roleName == u"entry" || roleName == u"password text")
        return FocusedWidget::text;
    return FocusedWidget::unknown;
}

QCoro::Task<FocusedWidget> AtspiFocusedWidget::focusedWidgetOf(qint64 processID)
{
    if (processID <= 0)
        co_return FocusedWidget::unknown;
    const std::shared_ptr<State> state = m_state;
    const QDeadlineTimer deadline(answerLimit);
    const QDBusConnection session = QDBusConnection::sessionBus();
    if (!session.isConnected())
        co_return FocusedWidget::unknown;

    // Asking the launcher for its address would start it: a session without one has no program on the bus.
    QDBusMessage hasOwner = methodCall(dbusService, dbusPath, dbusInterface, u"NameHasOwner"_s);
    hasOwner << launcherService;
    const QDBusMessage owned = co_await ask(session, hasOwner, deadline);
    if (owned.type() != QDBusMessage::ReplyMessage || !owned.arguments().value(0).toBool())
        co_return FocusedWidget::unknown;
    const QDBusMessage addressReply = co_await ask(
        session, methodCall(launcherService, u"/org/a11y/bus"_s, launcherService, u"GetAddress"_s), deadline);
    const QString address = addressReply.arguments().value(0).toString();
    if (addressReply.type() != QDBusMessage::ReplyMessage || address.isEmpty())
        co_return FocusedWidget::unknown;

    if (address != state->address) {
        if (!state->connectionName.isEmpty() && state->connecting.isFinished())
            QDBusConnection::disconnectFromBus(state->connectionName);
        static std::atomic<int> connections{0};
        state->address = address;
        state->connectionName = u"zv-atspi-%1"_s.arg(++connections);
        state->processes.clear();
        state->connecting = QtConcurrent::run([address, name = state->connectionName] {
            return QDBusConnection::connectToBus(address, name).isConnected();
        });
    }
    while (!state->connecting.isFinished()) {
        if (deadline.hasExpired()) {
            qCInfo(lcKeyboard) << "the accessibility bus did not answer in time";
            co_return FocusedWidget::unknown;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    if (!state->connecting.result())
        co_return FocusedWidget::unknown;
    const QDBusConnection bus(state->connectionName);

    // The program's connections: a program registers one application per connection it makes there.
    const QDBusMessage names =
        co_await ask(bus, methodCall(dbusService, dbusPath, dbusInterface, u"ListNames"_s), deadline);
    if (names.type() != QDBusMessage::ReplyMessage)
        co_return FocusedWidget::unknown;
    QStringList unique;
    for (const QString& name : names.arguments().value(0).toStringList()) {
        if (name.startsWith(u':'))
            unique.append(name);
    }
    std::vector<std::pair<QString, QDBusPendingCall>> asked;
    for (const QString& name : std::as_const(unique)) {
        if (state->processes.contains(name))
            continue;
        QDBusMessage process = methodCall(dbusService, dbusPath, dbusInterface, u"GetConnectionUnixProcessID"_s);
        process << name;
        asked.emplace_back(name, bus.asyncCall(process, msLeft(deadline)));
    }
    for (auto& [name, call] : asked) {
        const QDBusMessage reply = co_await qCoro(call).waitForFinished();
        if (reply.type() == QDBusMessage::ReplyMessage)
            state->processes.insert(name, reply.arguments().value(0).toLongLong());
    }
    // Connections gone since are forgotten.
    for (auto it = state->processes.begin(); it != state->processes.end();)
        it = unique.contains(it.key()) ? std::next(it) : state->processes.erase(it);

    QStringList applications;
    for (const QString& name : std::as_const(unique)) {
        if (state->processes.value(name) == processID)
            applications.append(name);
    }
    // A GTK window that has just come forward shows no focused object for a moment (up to about 0.2 s on a loaded
    // machine): nothing focused is looked at again until the limit.
    while (!applications.isEmpty()) {
        std::optional<FocusedWidget> widget;
        bool answered = false;
        for (const QString& name : std::as_const(applications)) {
            QDBusMessage matches = methodCall(name, rootPath, collectionInterface, u"GetMatches"_s);
            // Traversed: else only the application's windows are looked at, not what they hold.
            matches << QVariant::fromValue(FocusedRule{}) << sortCanonical << 0 << true;
            const QDBusMessage found = co_await ask(bus, matches, deadline);
            // Qt's programs have no such question to answer, nor a connection that registered no application.
            if (found.type() != QDBusMessage::ReplyMessage)
                continue;
            answered = true;
            for (const ObjectReference& focused : objectReferences(found)) {
                const QDBusMessage role = co_await ask(
                    bus, methodCall(focused.service, focused.path, accessibleInterface, u"GetRoleName"_s), deadline);
                if (role.type() != QDBusMessage::ReplyMessage)
                    co_return FocusedWidget::unknown;
                const FocusedWidget kind = widgetOfRole(role.arguments().value(0).toString());
                // Two focused objects that say different things tell nothing.
                if (widget && *widget != kind)
                    co_return FocusedWidget::unknown;
                widget = kind;
            }
        }
        if (deadline.hasExpired() || !answered)
            co_return FocusedWidget::unknown;
        if (widget)
            co_return *widget;
        if (deadline.remainingTime() <= focusLookInterval.count())
            break;
        co_await QCoro::sleepFor(focusLookInterval);
    }
    co_return FocusedWidget::unknown;
}
