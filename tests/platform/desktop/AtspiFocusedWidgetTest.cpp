// The focused widget asked of a program over a stand-in accessibility bus: a launcher on a session bus of the test's
// own names the address of a second bus, where a stand-in application of this process answers as a GTK program does.
#include "platform/desktop/AtspiFocusedWidget.h"

#include "support/PrivateBus.h"
#include "support/TestSupport.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QObject>
#include <QDBusError>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Reference
{
    QString service;
    QDBusObjectPath path;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Reference& reference)
{
    argument.beginStructure();
    argument << reference.service << reference.path;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Reference& reference)
{
    argument.beginStructure();
    argument >> reference.service >> reference.path;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(Reference)

namespace {

// The launcher of the accessibility bus, as at-spi2-core's answers on the session bus.
class Launcher : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    explicit Launcher(QString address) : m_address(std::move(address)) {}
public Q_SLOTS:
    QString GetAddress() { return m_address; }

private:
    QString m_address;
};

// An application's accessible objects: its root answers a Collection's question for the focused objects with `focused`,
// each of those its role's name. A silent one never answers.
class Application : public QDBusVirtualObject
{
public:
    QStringList focused;
    bool silent = false;
    // As Qt's programs: their root has no Collection to ask.
    bool collection = true;
    // The first questions find nothing focused, as a window that has just come forward.
    int unfocusedAnswers = 0;
    QString askedSignature;
    bool traversed = false;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (silent) {
            message.setDelayedReply(true);
            return true;
        }
        if (message.member() == u"GetMatches" && !collection) {
            connection.send(message.createErrorReply(QDBusError::UnknownObject, u"No such object path"_s));
            return true;
        }
        if (message.member() == u"GetMatches") {
            askedSignature = message.signature();
            traversed = message.arguments().value(3).toBool();
            QList<Reference> references;
            const bool shown = unfocusedAnswers <= 0;
            if (!shown)
                --unfocusedAnswers;
            for (qsizetype i = 0; shown && i < focused.size(); ++i)
                references.append(
                    {connection.baseService(), QDBusObjectPath(u"/org/a11y/atspi/accessible/%1"_s.arg(i))});
            connection.send(message.createReply(QVariant::fromValue(references)));
            return true;
        }
        if (message.member() == u"GetRoleName") {
            const qsizetype index = message.path().section(u'/', -1).toLongLong();
            connection.send(message.createReply(focused.value(index)));
            return true;
        }
        return false;
    }
};

class AtspiFocusedWidgetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        qDBusRegisterMetaType<Reference>();
        qDBusRegisterMetaType<QList<Reference>>();
        s_session = new PrivateBus;
        s_accessibility = new PrivateBus;
        // The session bus is the process's own from its first use on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", s_session->address().toUtf8());
    }
    static void TearDownTestSuite()
    {
        delete s_session;
        delete s_accessibility;
    }

    // The launcher comes up on the session bus, and the application on the accessibility bus.
    void startBus()
    {
        m_launcherBus = QDBusConnection::connectToBus(s_session->address(), u"launcher"_s);
        ASSERT_TRUE(m_launcherBus.registerObject(u"/org/a11y/bus"_s, &m_launcher, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_launcherBus.registerService(u"org.a11y.Bus"_s));
        m_applicationBus = QDBusConnection::connectToBus(s_accessibility->address(), u"application"_s);
        ASSERT_TRUE(m_applicationBus.registerVirtualObject(u"/org/a11y/atspi/accessible"_s, &m_application,
                                                           QDBusConnection::SubPath));
    }
    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(u"launcher"_s);
        QDBusConnection::disconnectFromBus(u"application"_s);
    }

    static inline PrivateBus* s_session = nullptr;
    static inline PrivateBus* s_accessibility = nullptr;
    Launcher m_launcher{s_accessibility ? s_accessibility->address() : QString()};
    Application m_application;
    QDBusConnection m_launcherBus{u"none"_s};
    QDBusConnection m_applicationBus{u"none"_s};
};

} // namespace

// Without the launcher on the session bus, nothing is asked, and nothing is started.
TEST_F(AtspiFocusedWidgetTest, ASessionWithoutAnAccessibilityBusTellsNothing)
{
    ASSERT_FALSE(s_session->address().isEmpty()) << "dbus-daemon did not start";
    AtspiFocusedWidget probe;
    const TaskOutcome<FocusedWidget> outcome = runTask(probe.focusedWidgetOf(::getpid()));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, FocusedWidget::unknown);
}

// The role of the program's focused object tells its kind: a terminal, a text view or field; anything else, several
// focused objects that disagree, none, or another process tell nothing. Only the focused state is asked for.
TEST_F(AtspiFocusedWidgetTest, TheFocusedObjectsRoleTellsTheWidget)
{
    startBus();
    if (HasFatalFailure())
        return;
    struct Row
    {
        const char* name;
        QStringList focused;
        qint64 process;
        FocusedWidget widget;
        bool collection = true;
    };
    const qint64 self = ::getpid();
    const Row rows[] = {
        {"a VTE panel", {u"terminal"_s}, self, FocusedWidget::terminal},
        {"a GTK text view", {u"text"_s}, self, FocusedWidget::text},
        {"a Qt line edit", {u"entry"_s}, self, FocusedWidget::text},
        {"a password field", {u"password text"_s}, self, FocusedWidget::text},
        {"a button", {u"push button"_s}, self, FocusedWidget::unknown},
        {"two that agree", {u"text"_s, u"text"_s}, self, FocusedWidget::text},
        {"two that disagree", {u"text"_s, u"terminal"_s}, self, FocusedWidget::unknown},
        {"nothing focused", {}, self, FocusedWidget::unknown},
        {"another process", {u"terminal"_s}, self + 100000, FocusedWidget::unknown},
        {"no process", {u"terminal"_s}, 0, FocusedWidget::unknown},
        {"a Qt program", {u"terminal"_s}, self, FocusedWidget::unknown, false},
    };
    AtspiFocusedWidget probe;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_application.focused = row.focused;
        m_application.collection = row.collection;
        const TaskOutcome<FocusedWidget> outcome = runTask(probe.focusedWidgetOf(row.process));
        ASSERT_TRUE(outcome.value);
        EXPECT_EQ(*outcome.value, row.widget);
    }
    EXPECT_EQ(m_application.askedSignature, u"(aiia{ss}iaiiasib)uib"_s);
    EXPECT_TRUE(m_application.traversed) << "only the application's windows would be looked at";
}

// A GTK window that has just come forward shows no focused object for a moment: it is looked at again, within the
// limit.
TEST_F(AtspiFocusedWidgetTest, AWindowThatJustCameForwardIsLookedAtAgain)
{
    startBus();
    if (HasFatalFailure())
        return;
    AtspiFocusedWidget probe;
    m_application.focused = {u"text"_s};
    m_application.unfocusedAnswers = 2;
    const TaskOutcome<FocusedWidget> outcome = runTask(probe.focusedWidgetOf(::getpid()));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, FocusedWidget::text);
}

// A program that never answers leaves the lists to decide, within the limit: the paste is held up no longer.
TEST_F(AtspiFocusedWidgetTest, AProgramThatDoesNotAnswerTellsNothingWithinTheLimit)
{
    startBus();
    if (HasFatalFailure())
        return;
    m_application.focused = {u"terminal"_s};
    m_application.silent = true;
    AtspiFocusedWidget probe;
    QElapsedTimer elapsed;
    elapsed.start();
    const TaskOutcome<FocusedWidget> outcome = runTask(probe.focusedWidgetOf(::getpid()));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, FocusedWidget::unknown);
    // Room for a loaded machine's late timers.
    EXPECT_LT(elapsed.elapsed(), AtspiFocusedWidget::answerLimit.count() + 2000);
    EXPECT_GE(elapsed.elapsed(), AtspiFocusedWidget::answerLimit.count() - 50);
}

#include "AtspiFocusedWidgetTest.moc"
