// The main road end to end: the application under a private desktop (X server with openbox, sound
// server with a virtual microphone, keyring with a stored session), the stand-in over TLS in this
// process, and a target window of this process with a focused text field. Right Super pressed and
// released twice around speech played into the microphone: the text arrives in the field.
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"
#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include "StandinServer.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>

#include <signal.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr unsigned kRightSuper = 134;

bool run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    process.write(input);
    process.closeWriteChannel();
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

class Desktop
{
public:
    Desktop()
    {
        m_display = XOpenDisplay(nullptr);
        m_windowManager.start(u"openbox"_s, {});
        m_windowManager.waitForStarted(5000);
        QTest::qWait(500);
    }
    ~Desktop()
    {
        m_windowManager.terminate();
        m_windowManager.waitForFinished(3000);
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool isOpen() const { return m_display != nullptr; }

    void tap(unsigned keycode)
    {
        XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
        XFlush(m_display);
        QTest::qWait(60);
        XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        XFlush(m_display);
    }

private:
    Display* m_display = nullptr;
    QProcess m_windowManager;
};

class DictationEndToEnd : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        ASSERT_TRUE(m_desktop.isOpen());
        // The spoken words: the stand-in recognises nothing and answers its transcript.
        m_speech = QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"speech.wav"_s);
        QDir().mkpath(QFileInfo(m_speech).path());
        ASSERT_TRUE(run(u"espeak-ng"_s, {u"-w"_s, m_speech, u"hello, this is a dictation test"_s}));
    }

    // A session the stand-in accepts, stored as the application keeps it.
    void storeSession()
    {
        QJsonObject credentials = server().issueCredentials();
        // The keychain item keeps dates to the second.
        for (const QString& key : {u"accessTokenExpiresAt"_s, u"refreshTokenExpiresAt"_s})
            credentials[key] = QDateTime::fromString(credentials[key].toString(), Qt::ISODateWithMs)
                                   .toUTC()
                                   .toString(Qt::ISODate);
        ASSERT_TRUE(run(u"secret-tool"_s,
                        {u"store"_s, u"--label=声笺登录凭据"_s, u"service"_s, u"vorereve.mac.credentials.v2"_s,
                         u"account"_s, u"credentials"_s},
                        QJsonDocument(credentials).toJson(QJsonDocument::Compact)));
    }

    std::unique_ptr<SpawnedProcess> startApplication()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        environment.insert(u"QT_FORCE_STDERR_LOGGING"_s, u"1"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"zovevide.*=true;VoiceStartup=true;RealtimeSpeech=true"_s);
        auto app =
            std::make_unique<SpawnedProcess>(QStringLiteral(ZV_APP_EXECUTABLE), environment,
                                             QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"app.log"_s));
        WindowWatcher watcher;
        const auto shown = watcher.waitForMappedWindow(u"声笺"_s, WindowWatcher::Clock::now() + 30s,
                                                       [&app] { return app->isRunning(); });
        EXPECT_TRUE(shown) << "the application " << app->exitDescription().toStdString();
        // Signed in: the heartbeat's first report has arrived.
        const bool signedIn =
            QTest::qWaitFor([&] { return !server().requestsTo(u"api/client/activity"_s).isEmpty(); }, 20000);
        if (!signedIn) {
            QFile log(QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"app.log"_s));
            log.open(QIODevice::ReadOnly);
            QStringList seen;
            for (const RecordedRequest& request : server().requests())
                seen.append(QString::fromLatin1(request.method) + u' ' + request.path);
            ADD_FAILURE() << "the stored session was not restored; the service saw: "
                          << seen.join(u", ").toStdString() << "\nthe application said:\n"
                          << log.readAll().toStdString();
        }
        return app;
    }

    void play() { ASSERT_TRUE(run(u"paplay"_s, {u"--device=vsink"_s, m_speech})); }

    static QStringList recordings()
    {
        return QDir(QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"Zovevide/Recordings"_s))
            .entryList({u"*.wav"_s}, QDir::Files);
    }

    Desktop m_desktop;
    QString m_speech;
};

TEST_F(DictationEndToEnd, TheSpokenTextArrivesInTheFieldInFront)
{
    server().setTranscript(u"你好，这是一次听写测试"_s);
    storeSession();
    auto app = startApplication();
    ASSERT_TRUE(app->isRunning());

    QWidget target;
    target.setWindowTitle(u"target"_s);
    auto* field = new QLineEdit(&target);
    (new QVBoxLayout(&target))->addWidget(field);
    target.resize(400, 80);
    target.show();
    target.raise();
    target.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&target));
    field->setFocus();
    QGuiApplication::clipboard()->setText(u"原来的剪贴板"_s);

    m_desktop.tap(kRightSuper);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server().streams().isEmpty(); }, 10000)) << "no recording started";
    play();
    m_desktop.tap(kRightSuper);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->text().isEmpty(); }, 20000)) << "nothing was pasted";
    EXPECT_EQ(field->text(), u"你好，这是一次听写测试"_s);
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"原来的剪贴板"_s; }, 3000));
    EXPECT_TRUE(recordings().isEmpty());
    QFile statistics(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Zovevide/statistics.json"_s));
    ASSERT_TRUE(statistics.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(statistics.readAll()).object();
    EXPECT_EQ(saved[u"recentResults"_s][0][u"text"_s].toString(), u"你好，这是一次听写测试"_s);
    EXPECT_GT(saved[u"totalCharacters"_s].toInt(), 0);

    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

} // namespace
