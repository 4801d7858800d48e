// The main road end to end: the application under a private desktop (X server with openbox, sound
// server with a virtual microphone, keyring with a stored session), the stand-in over TLS in this
// process, and a target window of this process with a focused text field. Right Super pressed and
// released twice around speech played into the microphone: the text arrives in the field.
#include "bench/ProgramRun.h"
#include "bench/SpawnedProcess.h"
#include "bench/WindowWatcher.h"
#include "support/BusyOnControl.h"
#include "support/StandinFixture.h"
#include "support/TerminalPasteKeys.h"
#include "support/TestSupport.h"

#include "StandinServer.h"
#include "StreamScript.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>

#include <signal.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr unsigned kRightSuper = 134;
constexpr unsigned kEscape = 9;
constexpr unsigned kControl = 37;
constexpr unsigned kAlt = 64;
constexpr unsigned kJ = 44;
constexpr unsigned kShift = 50;

// The application's "statistics.json" as it stands; empty while there is none.
QJsonObject savedStatistics()
{
    QFile statistics(QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Zovevide/statistics.json"_s));
    return statistics.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(statistics.readAll()).object()
                                                : QJsonObject();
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

    void key(unsigned keycode, bool down)
    {
        XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
        XFlush(m_display);
    }

    void tap(unsigned keycode)
    {
        XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
        XFlush(m_display);
        QTest::qWait(60);
        XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
        XFlush(m_display);
    }

    // Asks the window manager to make `window` the active one, as a click on it would.
    void activate(unsigned long window)
    {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        // From a pager: honoured whatever the focus-stealing rules say.
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(m_display);
    }

private:
    Display* m_display = nullptr;
    QProcess m_windowManager;
};

// Another application with a window and a text field (the platform tests' paste target), in a process
// of its own: the application tells applications apart by process.
class OtherApplication
{
public:
    OtherApplication()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QList<QByteArray> words = m_process.readLine().trimmed().split(' ');
                if (words.first() == "window")
                    m_window = words.value(1).toULong();
                else if (words.first() == "text")
                    m_text = QString::fromUtf8(QByteArray::fromBase64(words.value(1)));
            }
        });
        m_process.start(QStringLiteral(ZV_PASTE_TARGET), {});
    }
    ~OtherApplication()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    bool waitForWindow()
    {
        return QTest::qWaitFor([this] { return m_window != 0; }, 10000);
    }
    unsigned long window() const { return m_window; }
    QString text() const { return m_text; }

private:
    QProcess m_process;
    unsigned long m_window = 0;
    QString m_text;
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
        ASSERT_TRUE(runProgram(u"espeak-ng"_s, {u"-w"_s, m_speech, u"hello, this is a dictation test"_s}));
    }

    // A session the stand-in accepts, stored as the application keeps it.
    void storeSession()
    {
        ASSERT_TRUE(runProgram(u"secret-tool"_s,
                               {u"store"_s, u"--label=声笺登录凭据"_s, u"service"_s, u"vorereve.mac.credentials.v2"_s,
                                u"account"_s, u"credentials"_s},
                               server().issueStoredCredentials()));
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
            QStringList seen;
            for (const RecordedRequest& request : server().requests())
                seen.append(QString::fromLatin1(request.method) + u' ' + request.path);
            ADD_FAILURE() << "the stored session was not restored; the service saw: " << seen.join(u", ").toStdString()
                          << "\nthe application said:\n"
                          << applicationLog();
        }
        return app;
    }

    static std::string applicationLog()
    {
        QFile log(QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"app.log"_s));
        log.open(QIODevice::ReadOnly);
        return log.readAll().toStdString();
    }

    // Text arrives in the field within `ms`; otherwise the failure carries the application's log.
    static testing::AssertionResult pastedInto(const QLineEdit& field, int ms = 20000)
    {
        if (QTest::qWaitFor([&] { return !field.text().isEmpty(); }, ms))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "nothing was pasted; the application said:\n" << applicationLog();
    }

    // The paste goes to the application that was in front at the key press: the window manager must
    // have made the target the active window by then, not only given it the keyboard focus.
    static bool waitUntilActive(const QWidget& window)
    {
        WindowWatcher watcher;
        return QTest::qWaitFor([&] { return watcher.activeWindow() == window.winId(); }, 10000);
    }

    void play() { ASSERT_TRUE(runProgram(u"paplay"_s, {u"--device=vsink"_s, m_speech})); }

    static QStringList recordings()
    {
        return QDir(QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"Zovevide/Recordings"_s))
            .entryList({u"*.wav"_s}, QDir::Files);
    }

    struct Target
    {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        QLineEdit* field = new QLineEdit(window.get());
    };
    // A window of this process with a focused text field, in front; with `wmClass`, the window says
    // it belongs to that application.
    static std::unique_ptr<Target> openTarget(const QString& title = u"target"_s, QSize size = {400, 80},
                                              const QByteArray& wmClass = {})
    {
        auto target = std::make_unique<Target>();
        target->window->setWindowTitle(title);
        (new QVBoxLayout(target->window.get()))->addWidget(target->field);
        target->window->resize(size);
        if (!wmClass.isEmpty()) {
            Display* display = XOpenDisplay(nullptr);
            // "instance\0class\0"
            const QByteArray value = QByteArray("target\0", 7) + wmClass + '\0';
            XChangeProperty(display, Window(target->window->winId()), XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(value.constData()), int(value.size()));
            XCloseDisplay(display);
        }
        target->window->show();
        target->window->raise();
        target->window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(target->window.get()));
        EXPECT_TRUE(waitUntilActive(*target->window)) << "the window manager never made the target active";
        target->field->setFocus();
        return target;
    }

    // A chat window of a messenger, as the capture recognises one: WM_CLASS class, title, large enough.
    static std::unique_ptr<Target> openChat(const QString& title)
    {
        return openTarget(title, {600, 400}, "COM.TENCENT.XINWECHAT");
    }

    // Signed in with the account library synchronised: the AI reply needs its current role.
    void waitForLibrary()
    {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !server().requestsTo(QString(StandinServer::kLibraryPath)).isEmpty(); }, 20000))
            << "the library was never fetched";
        QTest::qWait(500);
    }

    // Right Super held for two seconds over the speech: a long press asks for a reply.
    void askForReply()
    {
        const qsizetype before = server().requestsTo(u"api/client/asr/stream"_s).size();
        QElapsedTimer held;
        held.start();
        m_desktop.key(kRightSuper, true);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return server().requestsTo(u"api/client/asr/stream"_s).size() > before; }, 10000))
            << "no recording started";
        play();
        QTest::qWait(int(std::max<qint64>(0, 2000 - held.elapsed())));
        m_desktop.key(kRightSuper, false);
    }

    // Right Super, the speech, right Super again.
    void dictate()
    {
        const qsizetype before = server().requestsTo(u"api/client/asr/stream"_s).size();
        m_desktop.tap(kRightSuper);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return server().requestsTo(u"api/client/asr/stream"_s).size() > before; }, 10000))
            << "no recording started";
        play();
        m_desktop.tap(kRightSuper);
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
    auto target = openTarget();
    QGuiApplication::clipboard()->setText(u"原来的剪贴板"_s);

    dictate();

    ASSERT_TRUE(pastedInto(*target->field));
    EXPECT_EQ(target->field->text(), u"你好，这是一次听写测试"_s);
    // This process, the target's, keeps reading the clipboard while it waits: the earlier contents come back a few
    // seconds into the target's reading rather than once it has stopped.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"原来的剪贴板"_s; }, 6000));
    EXPECT_TRUE(recordings().isEmpty());
    // The statistics are written away from the window, in a moment.
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return savedStatistics()[u"recentResults"_s][0][u"text"_s].toString() == u"你好，这是一次听写测试"_s; },
        3000));
    EXPECT_GT(savedStatistics()[u"totalCharacters"_s].toInt(), 0);

    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// A target whose event loop is busy when Ctrl goes down (this process, for as long as the row says)
// fetches the text late: it still gets the text, and the earlier clipboard comes back afterwards.
TEST_F(DictationEndToEnd, ASlowTargetGetsTheTextAndTheClipboardComesBack)
{
    server().setTranscript(u"慢一点的窗口"_s);
    storeSession();
    auto app = startApplication();
    for (const int busyMs : {300, 700}) {
        SCOPED_TRACE(busyMs);
        auto target = openTarget();
        BusyOnControl busy(busyMs);
        target->field->installEventFilter(&busy);
        QGuiApplication::clipboard()->setText(u"原来的剪贴板"_s);

        dictate();

        ASSERT_TRUE(pastedInto(*target->field));
        EXPECT_EQ(target->field->text(), u"慢一点的窗口"_s);
        // As above, this process keeps reading the clipboard while it waits.
        EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"原来的剪贴板"_s; }, 6000));
        target->field->removeEventFilter(&busy);
    }
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// Started again while it runs (autostart and a manual start): the second start hands over and ends,
// and the one copy left pastes the dictation once.
TEST_F(DictationEndToEnd, ASecondStartLeavesOneCopyDictating)
{
    server().setTranscript(u"只贴一次"_s);
    storeSession();
    auto app = startApplication();
    ASSERT_TRUE(app->isRunning());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    SpawnedProcess second(QStringLiteral(ZV_APP_EXECUTABLE), environment,
                          QDir(qEnvironmentVariable("XDG_CACHE_HOME")).filePath(u"second.log"_s));
    ASSERT_TRUE(second.waitForExit(20s)) << "the second start kept running";
    EXPECT_EQ(second.exitCode(), 0) << second.exitDescription().toStdString();
    auto target = openTarget();

    dictate();

    ASSERT_TRUE(pastedInto(*target->field));
    QTest::qWait(1000);
    EXPECT_EQ(target->field->text(), u"只贴一次"_s);
    EXPECT_EQ(server().requestsTo(u"api/client/asr/stream"_s).size(), 1);
    EXPECT_TRUE(app->isRunning());
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// When the stream gives no text, the recording is uploaded, and the upload alone decides.
TEST_F(DictationEndToEnd, TheUploadTakesOverFromAFailedStream)
{
    struct Case
    {
        const char* name;
        std::function<void(StandinServer&)> script;
        int uploads;
    };
    const Case cases[] = {
        {"stream dropped mid-way",
         [](StandinServer& standin) {
             StreamScript stream;
             stream.ending = StreamScript::Ending::Close;
             stream.endingAt = StreamScript::EndingAt::Start;
             standin.scriptStream(stream);
         },
         1},
        {"handshake refused",
         [](StandinServer& standin) {
             StreamScript stream;
             stream.handshake = StreamScript::Handshake::Refuse;
             stream.refusalStatus = 503;
             standin.scriptStream(stream);
         },
         1},
        {"upload answers 503, 503, then the text",
         [](StandinServer& standin) {
             StreamScript stream;
             stream.handshake = StreamScript::Handshake::Refuse;
             standin.scriptStream(stream);
             for (int i = 0; i < 2; ++i)
                 standin.script("POST", "api/client/asr",
                                StandinReply::json(503, QJsonObject{{u"message"_s, u"服务繁忙"_s}}));
         },
         3},
    };
    storeSession();
    auto app = startApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().setTranscript(u"上传识别的文字"_s);
        c.script(server());
        const qsizetype uploadsBefore = server().requestsTo(u"api/client/asr"_s).size();
        auto target = openTarget();

        dictate();

        ASSERT_TRUE(pastedInto(*target->field, 30000));
        EXPECT_EQ(target->field->text(), u"上传识别的文字"_s);
        EXPECT_EQ(server().requestsTo(u"api/client/asr"_s).size() - uploadsBefore, c.uploads);
        EXPECT_TRUE(QTest::qWaitFor([] { return recordings().isEmpty(); }, 3000));
    }
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

TEST_F(DictationEndToEnd, EscapeWhileRecognisingPastesNothing)
{
    StreamScript stream;
    stream.ending = StreamScript::Ending::Silent;
    server().scriptStream(stream);
    storeSession();
    auto app = startApplication();
    auto target = openTarget();

    dictate();
    QTest::qWait(500);
    m_desktop.tap(kEscape);

    QTest::qWait(2000);
    EXPECT_TRUE(target->field->text().isEmpty());
    EXPECT_TRUE(server().requestsTo(u"api/client/asr"_s).isEmpty()) << "no upload after the cancel";
    EXPECT_TRUE(QTest::qWaitFor([] { return recordings().isEmpty(); }, 3000));
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

TEST_F(DictationEndToEnd, ATargetClosedBeforeThePasteLeavesTheTextOnTheClipboard)
{
    server().setTranscript(u"无处可贴的文字"_s);
    StreamScript stream;
    stream.endingDelayMs = 1500;
    server().scriptStream(stream);
    storeSession();
    auto app = startApplication();
    auto target = openTarget();

    dictate();
    target.reset();

    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"无处可贴的文字"_s; }, 20000));
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// The user moves to another application while the paste waits for a held Shift: neither window gets
// the text, which stays on the clipboard.
TEST_F(DictationEndToEnd, AWindowBroughtForwardWhileShiftIsHeldGetsNothing)
{
    server().setTranscript(u"不该贴到别处"_s);
    // Time to hold Shift before the result arrives.
    StreamScript stream;
    stream.endingDelayMs = 1000;
    server().scriptStream(stream);
    storeSession();
    auto app = startApplication();
    OtherApplication other;
    ASSERT_TRUE(other.waitForWindow());
    auto target = openTarget();

    dictate();
    m_desktop.key(kShift, true);
    // On the clipboard: the paste waits for Shift.
    const bool waiting =
        QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"不该贴到别处"_s; }, 20000);
    m_desktop.activate(other.window());
    WindowWatcher watcher;
    const bool forward = QTest::qWaitFor([&] { return watcher.activeWindow() == other.window(); }, 1500);
    m_desktop.key(kShift, false);
    ASSERT_TRUE(waiting) << "the text never reached the clipboard; the application said:\n" << applicationLog();
    ASSERT_TRUE(forward) << "the other window never came forward";

    EXPECT_TRUE(QTest::qWaitFor(
        [] { return applicationLog().find("paste not sent: the target is no longer in front") != std::string::npos; },
        10000))
        << applicationLog();
    EXPECT_EQ(other.text(), QString());
    EXPECT_EQ(target->field->text(), QString());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"不该贴到别处"_s);
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// The chord hotkey (Ctrl+Alt+J) records while it is held.
TEST_F(DictationEndToEnd, TheChordRecordsWhileHeld)
{
    const QString folder = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(u"Zovevide"_s);
    QDir().mkpath(folder);
    QFile settings(QDir(folder).filePath(u"settings.json"_s));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write(
        R"({"hotkey":{"keyCode":38,"label":"⌃⌥J","control":true,"option":true,"command":false,"shift":false}})");
    settings.close();
    server().setTranscript(u"按住说话"_s);
    storeSession();
    auto app = startApplication();
    auto target = openTarget();

    const qsizetype before = server().requestsTo(u"api/client/asr/stream"_s).size();
    for (unsigned keycode : {kControl, kAlt, kJ})
        m_desktop.key(keycode, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server().requestsTo(u"api/client/asr/stream"_s).size() > before; }, 10000))
        << "holding the chord started no recording";
    play();
    for (unsigned keycode : {kJ, kAlt, kControl})
        m_desktop.key(keycode, false);

    ASSERT_TRUE(pastedInto(*target->field));
    EXPECT_EQ(target->field->text(), u"按住说话"_s);
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// A long press in a messenger's chat: the spoken instruction and a picture of the chat go to the AI
// reply, and the reply is typed into the chat.
TEST_F(DictationEndToEnd, ALongPressInAChatTypesTheReply)
{
    server().setTranscript(u"帮我回复他明天见"_s);
    server().setReply(u"好的，明天见！"_s);
    storeSession();
    auto app = startApplication();
    waitForLibrary();
    auto chat = openChat(u"张三"_s);
    QGuiApplication::clipboard()->setText(u"原来的剪贴板"_s);

    askForReply();

    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat->field->text().isEmpty(); }, 30000)) << "no reply was typed";
    EXPECT_EQ(chat->field->text(), u"好的，明天见！"_s);
    ASSERT_EQ(server().doverevidRequests().size(), 1);
    const StandinDoverevidRequest& request = server().doverevidRequests().front();
    EXPECT_EQ(request.body.value(u"sourceApp"_s).toString(), u"微信"_s);
    EXPECT_EQ(request.body.value(u"context"_s).toObject().value(u"screenText"_s).toString(), u"窗口：张三"_s);
    EXPECT_EQ(request.body.value(u"instruction"_s).toString(), u"帮我回复他明天见"_s);
    EXPECT_EQ(request.imageSize, chat->window->size() * chat->window->devicePixelRatio());
    // This process, the target's, keeps reading the clipboard while it waits: the earlier contents come back a few
    // seconds into the target's reading rather than once it has stopped.
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text() == u"原来的剪贴板"_s; }, 6000));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return savedStatistics()[u"recentResults"_s][0][u"text"_s].toString() == u"好的，明天见！"_s; }, 3000));

    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

TEST_F(DictationEndToEnd, AReplyThatComesTooLateIsNotTyped)
{
    struct Case
    {
        const char* name;
        std::function<void(Target&)> meanwhile;
        QString clipboard;
    };
    const Case cases[] = {
        // Escape while the reply is on its way cancels it: nothing is typed, then or later.
        {"escape", [this](Target&) { m_desktop.tap(kEscape); }, u"原来的剪贴板"_s},
        // Another chat in the window: the reply is not typed there but left on the clipboard.
        {"chat renamed", [](Target& chat) { chat.window->setWindowTitle(u"李四"_s); }, u"稍后回复"_s},
    };
    server().setTranscript(u"回复一下"_s);
    storeSession();
    auto app = startApplication();
    waitForLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server().script(
            "POST", "api/client/ai/doverevid",
            StandinReply::json(200, QJsonObject{{u"succeeded"_s, true}, {u"replyText"_s, u"稍后回复"_s}}).after(2000));
        auto chat = openChat(u"张三"_s);
        QGuiApplication::clipboard()->setText(u"原来的剪贴板"_s);
        const qsizetype before = server().requestsTo(u"api/client/ai/doverevid"_s).size();

        askForReply();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return server().requestsTo(u"api/client/ai/doverevid"_s).size() > before; }, 20000))
            << "no reply was asked for";
        c.meanwhile(*chat);

        QTest::qWait(3500);
        EXPECT_TRUE(chat->field->text().isEmpty());
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.clipboard);
    }
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

// A terminal emulator pastes on Ctrl+Shift+V: Ctrl+V would go to the program running in it.
TEST_F(DictationEndToEnd, ATerminalGetsTheTextOnItsOwnPasteKeys)
{
    server().setTranscript(u"终端里的文字"_s);
    storeSession();
    auto app = startApplication();
    auto terminal = openTarget(u"terminal"_s, {400, 80}, "Gnome-terminal");
    terminal->field->installEventFilter(new TerminalPasteKeys(terminal->field));

    dictate();

    ASSERT_TRUE(pastedInto(*terminal->field));
    EXPECT_EQ(terminal->field->text(), u"终端里的文字"_s);
    app->sendSignal(SIGTERM);
    EXPECT_TRUE(app->waitForExit(5s));
}

} // namespace
