// The text injector with its X11 facilities against the launcher's Xvfb under openbox: the target is
// an application of its own (a text field in another process), and so is the earlier clipboard.
#include "platform/keyboard/TextInjector.h"

#include "domain/core/Clock.h"
#include "platform/desktop/QClipboardPasteboard.h"
#include "platform/keyboard/TextInjectionError.h"
#include "platform/x11/EwmhApplicationActivation.h"
#include "platform/x11/EwmhFrontApplication.h"
#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11PermissionProbe.h"
#include "platform/x11/XInputKeyboard.h"
#include "support/TestSupport.h"

#include "platform/x11/X11TestSupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QMimeData>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Xlib's names clash with Qt's: after every Qt header.
#include "PasteTargetProcess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A picture that doesn't compress to nothing.
QImage picture(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
    }
    return image;
}

// The longest time the event loop went without running a timer that asks to run every few
// milliseconds: how long the main thread was held up.
class EventLoopGaps
{
public:
    EventLoopGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_timer.start();
    }
    qint64 longestMs() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

class TextInjectorX11Test : public X11PasteFixture
{
protected:
    void SetUp() override
    {
        X11PasteFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_target.waitForWindow());
        // Noted as the hotkey's press notes it: the application in front.
        ASSERT_TRUE(bringToFront(m_target.window()));
        const std::optional<RunningApplication> front = m_frontApplication.frontmostApplication();
        ASSERT_TRUE(front);
        ASSERT_EQ(front->processID, m_target.processID());
        m_injector->setTargetApplication(front);

        // The user has since moved on to another window.
        m_elsewhere.setWindowTitle(u"Elsewhere"_s);
        m_elsewhere.resize(300, 200);
        m_elsewhere.show();
        ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

        QObject::connect(&m_keyboard, &DesktopKeyboard::keyEvent, &m_keyboard,
                         [this](const KeyEvent& event) { m_heard.push_back(event); });
        ASSERT_TRUE(m_keyboard.start());
    }

    // As the window manager's _NET_ACTIVE_WINDOW has it, and the window holds the input focus: a new target's window
    // may have the id of the previous target's (the server hands a closed client's ids out again), whose closing the
    // manager may not have handled yet, the property still naming it and the focus it falls back on still to come.
    bool bringToFront(quint32 window)
    {
        QElapsedTimer sinceAsked;
        return waitUntil(
            [&] {
                const std::optional<RunningApplication> front = m_frontApplication.frontmostApplication();
                if (front && front->windowID == window && focusWithin(window))
                    return true;
                if (!sinceAsked.isValid() || sinceAsked.elapsed() > 300) {
                    runProgram(u"xdotool"_s, {u"windowactivate"_s, QString::number(window)});
                    sinceAsked.start();
                }
                return false;
            },
            15000);
    }

    bool focusWithin(quint32 window)
    {
        if (!m_display)
            return false;
        Display* display = m_display.get();
        // The focus window may be gone by the time it is looked up.
        X11ErrorTrap trap(display);
        Window focus = 0;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        bool within = false;
        // PointerRoot and None name no window.
        for (Window at = focus; !within && at > PointerRoot && at != DefaultRootWindow(display);) {
            within = at == window;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, at, &root, &parent, &children, &count))
                break;
            if (children)
                XFree(children);
            at = parent;
        }
        trap.sync();
        return within;
    }

    // An injector of its own whose target is that one, brought to the front; nothing where it didn't come.
    std::unique_ptr<TextInjector> injectorFor(const PasteTarget& target)
    {
        if (!bringToFront(target.window()))
            return nullptr;
        std::unique_ptr<TextInjector> injector = makeInjector();
        injector->setTargetApplication(m_frontApplication.frontmostApplication());
        return injector;
    }

    // Every key event the listener reported that came before a key pressed now by another program.
    std::vector<KeyEvent> heardUntilMarker()
    {
        xdotool({u"key"_s, u"F12"_s});
        constexpr quint16 f12 = 111;
        const auto isMarker = [](const KeyEvent& e) { return e.type == KeyEvent::Type::keyUp && e.keyCode == f12; };
        EXPECT_TRUE(waitUntil([&] { return std::any_of(m_heard.cbegin(), m_heard.cend(), isMarker); }));
        std::vector<KeyEvent> before;
        for (const KeyEvent& event : m_heard) {
            if (event.keyCode == f12)
                break;
            before.push_back(event);
        }
        m_heard.clear();
        return before;
    }

    PasteTarget m_target;
    QWidget m_elsewhere;
    std::vector<KeyEvent> m_heard;
    std::unique_ptr<Display, int (*)(Display*)> m_display{XOpenDisplay(nullptr), XCloseDisplay};
};

} // namespace

// The text reaches the target's field; afterwards the clipboard serves what it served before,
// format for format; and the listener never took our Ctrl+V for the user's.
TEST_F(TextInjectorX11Test, PastesIntoTheTargetAndPutsTheEarlierClipboardBack)
{
    const QImage image = picture(640, 400);
    Formats manyFormats{{u"image/bmp"_s, encoded(image, "BMP")}, {u"text/plain"_s, "最后一项"_ba}};
    for (int i = 0; i < 40; ++i)
        manyFormats.insert(u"application/x-zv-part-%1"_s.arg(i), QByteArray(100 + i, char('a' + i % 26)));
    struct Row
    {
        const char* name;
        Formats before;
    };
    const Row rows[] = {
        {"text and an image",
         {{u"text/plain"_s, "旧的剪贴板"_ba},
          {u"text/html"_s, "<b>旧的</b>"_ba},
          {u"image/png"_s, encoded(image, "PNG")}}},
        // The bitmap is larger than one X request: it travels in pieces.
        {"many formats and a large image", manyFormats},
        // A password manager's copy asks clipboard histories not to keep it; that request comes back too.
        {"a copied password and its hint",
         {{u"text/plain"_s, "hunter2-密码"_ba}, {u"x-kde-passwordManagerHint"_s, "secret"_ba}}},
        {"nothing", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(m_target.resetText());
        ASSERT_TRUE(m_target.copy(row.before));
        ASSERT_EQ(clipboardSeenFromElsewhere(), row.before) << "the earlier clipboard as the target copied it";
        ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

        const TaskOutcome<void> outcome = runTask(m_injector->inject(u"你好，世界 hello"_s, true));

        ASSERT_TRUE(outcome.finished);
        ASSERT_FALSE(outcome.error) << failureText(outcome);
        EXPECT_EQ(m_target.text(), u"你好，世界 hello"_s);
        EXPECT_EQ(m_frontApplication.frontmostApplication()->processID, m_target.processID()) << "brought forward";
        EXPECT_EQ(clipboardSeenFromElsewhere(), row.before);
        EXPECT_EQ(heardUntilMarker().size(), 0u) << "our paste is not the user's";
    }
}

// The hotkey may still be down when the text is ready: Ctrl+V with Super held would be another
// shortcut, so the paste waits until the key is up.
TEST_F(TextInjectorX11Test, PasteWaitsUntilTheHeldHotkeyIsReleased)
{
    ASSERT_TRUE(bringToFront(m_target.window()));
    xdotool({u"keydown"_s, u"134"_s}); // right Super alone (xdotool's keysym form presses both)

    const auto outcome = startTask(m_injector->inject(u"松开之后"_s, false));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(outcome->finished);
    EXPECT_EQ(m_target.text(), QString());

    xdotool({u"keyup"_s, u"134"_s});
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_FALSE(outcome->error);
    EXPECT_TRUE(waitUntil([&] { return m_target.text() == u"松开之后"_s; }));
}

TEST_F(TextInjectorX11Test, VanishedTargetIsUnavailableAndTheClipboardIsLeftAlone)
{
    auto* kept = new QMimeData;
    kept->setText(u"保留"_s);
    QGuiApplication::clipboard()->setMimeData(kept);
    m_target.quit();

    const TaskOutcome<void> outcome = runTask(m_injector->inject(u"你好"_s, true));

    const std::optional<TextInjectionError> error = errorOf<TextInjectionError>(outcome);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), TextInjectionError::Code::targetUnavailable);
    EXPECT_EQ(error->description(), u"原来的输入应用已关闭或无法激活，请手动粘贴识别结果。"_s);
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData(), kept);
}

// A target whose event loop is busy when Ctrl goes down asks for the text late: the earlier contents
// come back only after it has fetched ours, also when a clipboard history beside it fetches every new
// clipboard at once, when the target itself reads every new clipboard before it gets to the keystroke
// (remote-desktop and virtual-machine viewers do), and when a history takes the clipboard over with a
// copy of what it read (the target then fetches our text from the history, out of sight, also when it
// is still busy at the 3 s limit). The dictated copy asks histories that honour the hint not to keep it.
TEST_F(TextInjectorX11Test, SlowTargetGetsTheTextAndTheEarlierClipboardComesBackAfterwards)
{
    const Formats before{{u"text/plain"_s, "用户原来复制的"_ba}, {u"text/html"_s, "<i>用户原来复制的</i>"_ba}};
    enum class History {
        none,
        reads,
        takesOver,
    };
    struct Row
    {
        int busyMs;
        History history;
        bool targetReadsEveryClipboard;
    };
    // The target keeps reading every clipboard once it has begun.
    const Row rows[] = {
        {300, History::none, false},       {700, History::none, false}, {700, History::reads, false},
        {700, History::takesOver, false},  {700, History::none, true},  {1500, History::reads, true},
        {3500, History::takesOver, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.busyMs);
        SCOPED_TRACE(row.history == History::none    ? "alone"
                     : row.history == History::reads ? "with a clipboard history"
                                                     : "with a clipboard history that takes the clipboard over");
        SCOPED_TRACE(row.targetReadsEveryClipboard ? "the target reads every clipboard" : "");
        std::optional<PasteTarget> history;
        if (row.history != History::none) {
            history.emplace(row.history == History::takesOver ? QStringList{u"manager"_s, u"--takeover"_s}
                                                              : QStringList{u"manager"_s});
            ASSERT_TRUE(history->waitForReady());
        }
        ASSERT_TRUE(m_target.resetText());
        ASSERT_TRUE(m_target.busyOnControl(row.busyMs));
        if (row.targetReadsEveryClipboard) {
            ASSERT_TRUE(m_target.readEveryClipboard());
        }
        ASSERT_TRUE(m_target.copy(before));
        // The history has taken the user's copy over before the dictation begins.
        if (history && row.history == History::takesOver) {
            ASSERT_TRUE(waitUntil([&] { return history->tookOver() == 1; }));
        }
        ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

        const TaskOutcome<void> outcome = runTask(m_injector->inject(u"慢吞吞的目标"_s, true));

        ASSERT_TRUE(outcome.finished);
        ASSERT_FALSE(outcome.error) << failureText(outcome);
        EXPECT_TRUE(waitUntil([&] { return !m_target.text().isEmpty(); }, 3000));
        EXPECT_EQ(m_target.text(), u"慢吞吞的目标"_s);
        // It took the dictated text and then the earlier contents over.
        if (history && row.history == History::takesOver) {
            EXPECT_TRUE(waitUntil([&] { return history->tookOver() == 3; }, 5000)) << history->tookOver();
        }
        EXPECT_EQ(clipboardSeenFromElsewhere(), before);
        if (history) {
            EXPECT_TRUE(waitUntil([&] { return history->keptHint(); }, 3000)) << "the history saw no hint";
        }
    }
}

// A remote-desktop or virtual-machine viewer reads every new clipboard once, when it hears of it (its request
// carries the time of that news, before the keystroke), and sends the keys on to the remote side, so it
// fetches nothing at the keystroke: the earlier clipboard comes back all the same. A password does not: that early
// read is no sign that a busy target has pasted, and the dictation stays.
TEST_F(TextInjectorX11Test, AViewerThatReadsEachClipboardOnceGetsTheEarlierClipboardBack)
{
    struct Row
    {
        const char* name;
        Formats before;
        bool comesBack;
    };
    const Row rows[] = {
        {"text", {{u"text/plain"_s, "correct horse"_ba}, {u"text/html"_s, "<b>correct horse</b>"_ba}}, true},
        {"a password and its hint",
         {{u"text/plain"_s, "correct horse"_ba}, {u"x-kde-passwordManagerHint"_s, "secret"_ba}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteTarget viewer;
        ASSERT_TRUE(viewer.waitForWindow());
        ASSERT_TRUE(viewer.actAsViewer());
        ASSERT_TRUE(viewer.copy(row.before));
        ASSERT_TRUE(bringToFront(viewer.window()));
        m_injector->setTargetApplication(m_frontApplication.frontmostApplication());

        QElapsedTimer sincePaste;
        sincePaste.start();
        const TaskOutcome<void> outcome = runTask(m_injector->inject(u"发到远端"_s, true));

        ASSERT_TRUE(outcome.finished);
        ASSERT_FALSE(outcome.error) << failureText(outcome);
        EXPECT_TRUE(waitUntil([&] { return viewer.forwarded() == 1; })) << "the paste went to the remote side";
        EXPECT_TRUE(viewer.viewerReads().contains(u"发到远端"_s)) << "the viewer had no text to hand on";
        if (row.comesBack) {
            // The viewer reads the earlier clipboard too, once it is back.
            qint64 backAfter = -1;
            EXPECT_TRUE(waitUntil(
                [&] {
                    if (!viewer.viewerReads().endsWith(u"correct horse"_s))
                        return false;
                    backAfter = sincePaste.elapsed();
                    return true;
                },
                10000));
            EXPECT_LT(backAfter, 4000) << "the earlier clipboard came back late";
            EXPECT_EQ(clipboardSeenFromElsewhere(), row.before);
        } else {
            // Past the limit and the viewer's answer to a ping.
            waitUntil([&] { return sincePaste.elapsed() > 4500; }, 10000);
            EXPECT_FALSE(viewer.viewerReads().contains(u"correct horse"_s));
            EXPECT_EQ(clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s), "发到远端"_ba);
        }
    }
}

// Two dictations in a row with a clipboard history that takes the clipboard over: the second comes while the
// first's earlier clipboard is still to come back, when the clipboard holds only the history's copy of the
// first dictation. That copy is not the user's: theirs is there at the end.
TEST_F(TextInjectorX11Test, TwoDictationsInARowWithATakeoverHistoryEndWithTheEarlierClipboard)
{
    const Formats before{{u"text/plain"_s, "用户原来复制的"_ba}, {u"text/html"_s, "<i>用户原来复制的</i>"_ba}};
    for (const int busyMs : {300, 0}) {
        SCOPED_TRACE(busyMs);
        PasteTarget history({u"manager"_s, u"--takeover"_s});
        ASSERT_TRUE(history.waitForReady());
        ASSERT_TRUE(m_target.resetText());
        ASSERT_TRUE(m_target.busyOnControl(busyMs));
        ASSERT_TRUE(m_target.copy(before));
        ASSERT_TRUE(waitUntil([&] { return history.tookOver() == 1; }));
        ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

        const auto first = startTask(m_injector->inject(u"第一句"_s, true));
        waitUntil([] { return false; }, 1500);
        // The second recording stops: as in the application, its clipboard is read beside the recognition.
        startTask(m_injector->prepareClipboardRestore());
        const auto second = startTask(m_injector->inject(u"第二句"_s, true));

        ASSERT_TRUE(waitUntil([&] { return first->finished && second->finished; }, 10000));
        EXPECT_FALSE(first->error) << failureText(*first);
        EXPECT_FALSE(second->error) << failureText(*second);
        EXPECT_TRUE(waitUntil([&] { return m_target.text() == u"第一句第二句"_s; }, 3000))
            << m_target.text().toStdString();
        EXPECT_TRUE(waitUntil([&] { return clipboardSeenFromElsewhere() == before; }, 8000))
            << clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s).toStdString();
    }
}

// A password copied before the dictation carries the hint password managers give it. It comes back only once the
// target's own fetch at the keystroke has been seen, or its window is gone: a ping's answer, the limit, the
// target's reading of the new clipboard when it heard of it and the injector's end each come before a busy target's
// paste, which would then type the password. Where none of those signs comes, the dictation stays on the clipboard; so
// it does where the target reads only past the limit: the paste has failed, and the password is given up. Targets busy
// on the Ctrl of the paste, 3.5 s (past the limit) unless said; the plain Xlib ones answer pings at once (from another
// connection and thread), or take none, and the Qt ones answer them after their queue.
TEST_F(TextInjectorX11Test, ACopiedPasswordIsNeverPastedInPlaceOfTheDictation)
{
    const Formats& password = copiedPassword;
    const QString xlib = QStringLiteral(ZV_XLIB_PASTE_TARGET);
    struct Row
    {
        const char* name;
        QString program;
        QStringList arguments;
        bool takeoverHistory;
        // The injector goes (the application quits) this long after the paste.
        std::optional<std::chrono::milliseconds> injectorGoesAfter;
        bool passwordComesBack;
        // The target's read comes past the limit: no history's copy stands for it, and the paste has failed.
        bool readsPastTheLimit;
    };
    const QString qt = QStringLiteral(ZV_PASTE_TARGET);
    const QStringList busy{u"--busy"_s, u"3500"_s};
    // Its read comes well within the limit, also on a loaded machine.
    const QStringList busyInTime{u"--busy"_s, u"1500"_s};
    const Row rows[] = {
        {"a history's takeover, pings answered at once", xlib, busy, true, std::nullopt, false, false},
        {"a history's takeover, no pings", xlib, busy + QStringList{u"--no-pings"_s}, true, std::nullopt, false, false},
        {"an early reader answering pings at once", xlib, busy + QStringList{u"--watch"_s}, false, std::nullopt, true,
         false},
        {"an early reader taking no pings, asking with no time", xlib,
         busy + QStringList{u"--watch"_s, u"--no-pings"_s, u"--current-time"_s}, false, std::nullopt, false, false},
        {"the injector goes 1.5 s after the paste beside a history's takeover", xlib, busy, true, 1500ms, false, false},
        {"a quick target", xlib, {}, false, std::nullopt, true, false},
        {"a Qt target busy 1.5 s, its fetch seen", qt, busyInTime, false, std::nullopt, true, false},
        {"a Qt target, its fetch past the limit", qt, busy, false, std::nullopt, false, true},
        {"a Qt target behind a history's takeover", qt, busy, true, std::nullopt, false, false},
    };
    const QString dictation = u"这是口述的内容"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteTarget target(row.arguments, row.program);
        ASSERT_TRUE(target.waitForWindow());
        std::optional<PasteTarget> history;
        if (row.takeoverHistory) {
            history.emplace(QStringList{u"manager"_s, u"--takeover"_s, u"--serve-any"_s});
            ASSERT_TRUE(history->waitForReady());
        }
        ASSERT_TRUE(m_target.copy(password));
        if (history) {
            ASSERT_TRUE(waitUntil([&] { return history->tookOver() == 1; }));
        }
        ASSERT_TRUE(bringToFront(target.window()));
        std::unique_ptr<TextInjector> injector = makeInjector();
        injector->setTargetApplication(m_frontApplication.frontmostApplication());
        ASSERT_EQ(injector->targetApplication()->processID, target.processID());

        const auto outcome = startTask(injector->inject(dictation, true));
        if (row.injectorGoesAfter) {
            waitUntil([] { return false; }, int(row.injectorGoesAfter->count()));
            injector.reset();
        }

        ASSERT_TRUE(waitUntil([&] { return !target.text().isEmpty(); }, 10000))
            << "nothing was pasted" << (outcome->finished ? failureText(*outcome) : "");
        EXPECT_EQ(target.text(), dictation) << "the password was pasted";
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 10000));
        if (row.readsPastTheLimit) {
            const std::optional<TextInjectionError> error = errorOf<TextInjectionError>(*outcome);
            ASSERT_TRUE(error) << "reported as pasted";
            EXPECT_EQ(error->code(), TextInjectionError::Code::notTaken);
        } else {
            EXPECT_FALSE(outcome->error) << failureText(*outcome);
        }
        if (row.passwordComesBack) {
            EXPECT_TRUE(waitUntil([&] { return clipboardSeenFromElsewhere() == password; }, 5000));
        } else {
            // Past every time the earlier contents could have come back at; after a late read, past the quiet a
            // password waits for after it.
            waitUntil([] { return false; },
                      row.readsPastTheLimit ? int(TextInjector::secretReadingQuiet.count()) + 1000 : 1000);
            EXPECT_EQ(clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s), dictation.toUtf8());
        }
    }
}

// A browser's window reads the clipboard at the paste keystroke, with requests that carry no time, and keeps the text
// for the part that pastes, which may still be busy (a heavy page, a loaded machine); that part reads again only where
// it heard meanwhile that the clipboard's owner was set anew, and pastes the latest text. The reading at the keystroke
// is no sign of the paste: earlier contents put back after it would be what the page pastes. A target whose requests
// carry no time and that asks once, at the paste, can't be told from such a browser: the earlier contents come back
// at the limit where it asks within it, quick or busy. One busy past the limit has not taken the paste in time: the
// injection fails, the earlier contents are given up, and the dictation is what it pastes once it gets to it.
TEST_F(TextInjectorX11Test, TargetsWhoseRequestsCarryNoTimeGetTheDictation)
{
    const Formats ordinary{{u"text/plain"_s, "用户原来复制的"_ba}, {u"text/html"_s, "<i>用户原来复制的</i>"_ba}};
    struct Row
    {
        const char* name;
        QStringList arguments;
        Formats before;
        // Nothing where the dictation stays.
        std::optional<qint64> backWithinMs;
        // Its read comes past the limit: the paste has failed.
        bool readsPastTheLimit;
    };
    const QStringList browser{u"--cache"_s, u"--busy"_s};
    const QStringList untimed{u"--current-time"_s, u"--busy"_s};
    const Row rows[] = {
        {"a browser busy 600 ms", browser + QStringList{u"600"_s}, ordinary, 4000, false},
        {"a browser busy 2 s", browser + QStringList{u"2000"_s}, ordinary, 4000, false},
        {"a browser busy 600 ms, a password", browser + QStringList{u"600"_s}, copiedPassword, std::nullopt, false},
        {"a browser busy 2 s, a password", browser + QStringList{u"2000"_s}, copiedPassword, std::nullopt, false},
        {"one request, quick", untimed + QStringList{u"0"_s}, ordinary, 4000, false},
        // Its request comes well within the limit, also on a loaded machine.
        {"one request, busy 1.5 s", untimed + QStringList{u"1500"_s}, ordinary, 4000, false},
        {"one request, busy 3.5 s", untimed + QStringList{u"3500"_s}, ordinary, std::nullopt, true},
    };
    const QString dictation = u"不带时间的口述"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteTarget target(row.arguments, QStringLiteral(ZV_XLIB_PASTE_TARGET));
        ASSERT_TRUE(target.waitForWindow());
        ASSERT_TRUE(m_target.copy(row.before));
        const std::unique_ptr<TextInjector> injector = injectorFor(target);
        ASSERT_TRUE(injector);

        QElapsedTimer sincePaste;
        sincePaste.start();
        const auto outcome = startTask(injector->inject(dictation, true));

        ASSERT_TRUE(waitUntil([&] { return !target.text().isEmpty(); }, 10000)) << "nothing was pasted";
        QElapsedTimer sinceRead;
        sinceRead.start();
        EXPECT_EQ(target.text(), dictation);
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 10000));
        if (row.readsPastTheLimit) {
            const std::optional<TextInjectionError> error = errorOf<TextInjectionError>(*outcome);
            ASSERT_TRUE(error) << "reported as pasted";
            EXPECT_EQ(error->code(), TextInjectionError::Code::notTaken);
        } else {
            EXPECT_FALSE(outcome->error) << failureText(*outcome);
        }
        if (row.backWithinMs) {
            const std::optional<qint64> backAfter = msUntilClipboardHolds(row.before, sincePaste, 10000);
            EXPECT_TRUE(backAfter) << "the earlier clipboard did not come back";
            EXPECT_LT(backAfter.value_or(0), *row.backWithinMs) << "the earlier clipboard came back late";
        } else {
            // Past every time the earlier contents could have come back at: the limit, and the quiet after the
            // target's read.
            waitUntil(
                [&] {
                    return sincePaste.elapsed() > 4500 &&
                           sinceRead.elapsed() > TextInjector::secretReadingQuiet.count() + 1000;
                },
                10000);
            EXPECT_EQ(clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s), dictation.toUtf8());
        }
    }
}

// Targets that read the clipboard as some real programs do. A terminal (GNOME Terminal) asks for the formats of every
// new clipboard and drops a paste key that comes before their answer, also where it runs again only after a stop
// across the paste. An office suite (LibreOffice on X11) reads from a window of a second connection that names no
// process, with no time: a copied password never reaches it. Others (Firefox, xfce4-terminal) read the text twice
// for one paste and paste the second read, late where busy. Each pastes the dictation once, and ordinary earlier
// contents come back soon after the target's last read.
TEST_F(TextInjectorX11Test, TargetsThatReadAsRealProgramsDoPasteTheDictationOnce)
{
    const Formats ordinary{{u"text/plain"_s, "用户原来复制的"_ba}, {u"text/html"_s, "<i>用户原来复制的</i>"_ba}};
    struct Row
    {
        const char* name;
        QStringList arguments;
        Formats before;
        // Stopped from just before the paste, continued this long after it.
        std::optional<int> stoppedMs;
        // Whether its return is judged here: a password's depends on the time the target's requests carry.
        bool comesBack;
    };
    const QStringList terminal{u"--targets-on-owner-change"_s};
    const QStringList office{u"--second-connection"_s};
    const QStringList readsTwice{u"--busy"_s, u"1000"_s, u"--read-twice"_s};
    const Row rows[] = {
        {"a terminal asking for the formats of each clipboard", terminal, ordinary, std::nullopt, true},
        {"that terminal stopped 1.5 s", terminal, ordinary, 1500, true},
        {"an office suite reading from a second connection", office, ordinary, std::nullopt, true},
        {"an office suite reading from a second connection, a password", office, copiedPassword, std::nullopt, false},
        {"reading twice at once, busy 1 s", readsTwice + QStringList{u"0"_s}, ordinary, std::nullopt, true},
        {"reading twice 50 ms apart, busy 1 s", readsTwice + QStringList{u"50"_s}, ordinary, std::nullopt, true},
        {"reading twice at once, busy 1 s, a password", readsTwice + QStringList{u"0"_s}, copiedPassword, std::nullopt,
         false},
        {"reading twice 50 ms apart, busy 1 s, a password", readsTwice + QStringList{u"50"_s}, copiedPassword,
         std::nullopt, false},
    };
    const QString dictation = u"像真实程序那样读"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteTarget target(row.arguments, QStringLiteral(ZV_XLIB_PASTE_TARGET));
        ASSERT_TRUE(target.waitForWindow());
        ASSERT_TRUE(m_target.copy(row.before));
        const std::unique_ptr<TextInjector> injector = injectorFor(target);
        ASSERT_TRUE(injector);

        const StoppedPaste paste =
            injectWhileStopped(*injector, dictation, row.stoppedMs, [&target](int number) { target.signal(number); });
        const auto& outcome = paste.outcome;

        ASSERT_TRUE(waitUntil([&] { return !target.text().isEmpty(); }, 10000))
            << "nothing was pasted" << (outcome->finished ? failureText(*outcome) : "");
        // Its field changes as its last read ends.
        QElapsedTimer sinceRead;
        sinceRead.start();
        EXPECT_EQ(target.text(), dictation);
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 10000));
        EXPECT_FALSE(outcome->error) << failureText(*outcome);
        if (row.comesBack) {
            const std::optional<qint64> backAfter = msUntilClipboardHolds(row.before, sinceRead, 8000);
            EXPECT_TRUE(backAfter) << "the earlier clipboard did not come back";
            // A target whose request carries no time gets them back at the limit, 3 s after the paste.
            EXPECT_LT(backAfter.value_or(0), 5000) << "the earlier clipboard came back late";
        }
        EXPECT_EQ(target.text(), dictation) << "pasted again";
    }
}

// A program that asks only for Latin-1 text (STRING, as nedit and other Motif programs do, or MULTIPLE holding it)
// would be served a question mark for every character Latin-1 lacks: such a request is refused, the target pastes
// nothing, and the injection fails with the dictation left on the clipboard for a paste by hand. Latin-1 text is served
// whole.
TEST_F(TextInjectorX11Test, ATargetAskingOnlyForLatin1TextGetsItWholeOrNothing)
{
    const Formats before{{u"text/plain"_s, "用户原来复制的"_ba}};
    struct Row
    {
        const char* name;
        QStringList arguments;
        QString dictation;
        // How many requests it makes for one paste.
        qsizetype requests;
        bool served;
    };
    const QStringList stringOnly{u"--string-only"_s};
    const QStringList multiple{u"--multiple-string"_s};
    const QString chinese = u"口述的内容 café"_s;
    const QString latin1 = u"café déjà vu"_s;
    const Row rows[] = {
        {"STRING twice, a Chinese dictation", stringOnly, chinese, 2, false},
        {"STRING twice, a Latin-1 dictation", stringOnly, latin1, 2, true},
        {"MULTIPLE holding STRING, a Chinese dictation", multiple, chinese, 1, false},
        {"MULTIPLE holding STRING, a Latin-1 dictation", multiple, latin1, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteTarget target(row.arguments, QStringLiteral(ZV_XLIB_PASTE_TARGET));
        ASSERT_TRUE(target.waitForWindow());
        ASSERT_TRUE(m_target.copy(before));
        const std::unique_ptr<TextInjector> injector = injectorFor(target);
        ASSERT_TRUE(injector);

        QElapsedTimer sincePaste;
        sincePaste.start();
        const auto outcome = startTask(injector->inject(row.dictation, true));

        ASSERT_TRUE(waitUntil([&] { return target.answers().size() >= row.requests; }, 10000))
            << "the target got no answer";
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 10000));
        if (row.served) {
            EXPECT_EQ(target.answers(), QList<std::optional<QString>>(row.requests, row.dictation));
            EXPECT_TRUE(waitUntil([&] { return target.text() == row.dictation; }, 3000)) << target.text().toStdString();
            EXPECT_FALSE(outcome->error) << failureText(*outcome);
            EXPECT_TRUE(msUntilClipboardHolds(before, sincePaste, 8000)) << "the earlier clipboard did not come back";
        } else {
            EXPECT_EQ(target.answers(), QList<std::optional<QString>>(row.requests, std::nullopt))
                << "served with question marks";
            const std::optional<TextInjectionError> error = errorOf<TextInjectionError>(*outcome);
            ASSERT_TRUE(error) << "reported as pasted";
            EXPECT_EQ(error->code(), TextInjectionError::Code::notTaken);
            // Past every time the earlier contents could have come back at.
            waitUntil([&] { return sincePaste.elapsed() > 4500; }, 10000);
            EXPECT_EQ(clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s), row.dictation.toUtf8());
            EXPECT_EQ(target.text(), QString());
        }
        EXPECT_EQ(target.answers().size(), row.requests) << "asked again";
    }
}

// A user who copies the very text just pasted, in the window it went to, keeps that copy: only another
// application's copy of our text stands for it.
TEST_F(TextInjectorX11Test, ACopyOfThePastedTextMadeInTheTargetStays)
{
    ASSERT_TRUE(m_target.resetText());
    ASSERT_TRUE(m_target.copy({{u"text/plain"_s, "用户原来复制的"_ba}}));
    ASSERT_TRUE(m_target.copyWhatIsPasted());
    ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

    const TaskOutcome<void> outcome = runTask(m_injector->inject(u"复制刚贴的"_s, true));

    ASSERT_TRUE(outcome.finished);
    ASSERT_FALSE(outcome.error) << failureText(outcome);
    EXPECT_EQ(m_target.text(), u"复制刚贴的"_s);
    EXPECT_EQ(clipboardSeenFromElsewhere(), (Formats{{u"text/plain"_s, "复制刚贴的"_ba}}));
}

// A picture copied in a Qt application is offered in a dozen encodings, far more than the reading may
// take: one lossless encoding brings it back. It is read when the recording stops, beside the
// recognition, so the paste doesn't wait for it.
TEST_F(TextInjectorX11Test, CopiedPictureComesBackAndItsReadingDoesNotHoldUpThePaste)
{
    const QImage image = picture(2560, 1440);
    ASSERT_TRUE(m_target.resetText());
    // The recording ends long after the copy: its news has reached this process by then, or the paste
    // would rightly take the reading for stale and read again.
    int clipboardChanges = 0;
    const QMetaObject::Connection counting =
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed,
                         [&](QClipboard::Mode mode) { clipboardChanges += mode == QClipboard::Clipboard ? 1 : 0; });
    ASSERT_TRUE(m_target.copyImage(image));
    const bool copyHeardOf = waitUntil([&] { return clipboardChanges > 0; }, 5000);
    QObject::disconnect(counting);
    ASSERT_TRUE(copyHeardOf);
    ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

    const TaskOutcome<void> prepared = runTask(m_injector->prepareClipboardRestore(), 20000);
    ASSERT_TRUE(prepared.finished);
    // Answers come in order: every hand-over of the reading has been heard of.
    ASSERT_TRUE(m_target.resetText());
    const int servedBefore = m_target.served();
    const TaskOutcome<void> outcome = runTask(m_injector->inject(u"图片之后"_s, true), 20000);

    ASSERT_TRUE(outcome.finished);
    ASSERT_FALSE(outcome.error) << failureText(outcome);
    EXPECT_TRUE(waitUntil([&] { return m_target.text() == u"图片之后"_s; }, 3000)) << m_target.text().toStdString();
    EXPECT_EQ(m_target.served(), servedBefore) << "the paste waited for the picture to be read";
    const std::optional<Formats> after = clipboardSeenFromElsewhere();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->keys(), QStringList{u"image/png"_s});
    EXPECT_EQ(QImage::fromData(after->value(u"image/png"_s)).convertToFormat(image.format()), image);
}

// Another application's clipboard that can't be read whole in time or within bounds: the paste still
// happens, promptly, without holding up this process, and the clipboard is never left empty (the
// earlier contents are not there to come back: our text stays).
TEST_F(TextInjectorX11Test, UnreadableClipboardNeitherHoldsUpThePasteNorEndsEmpty)
{
    Formats twentyFormats;
    for (int i = 0; i < 20; ++i)
        twentyFormats.insert(u"application/x-zv-silent-%1"_s.arg(i), "x"_ba);
    struct Row
    {
        const char* name;
        std::function<bool(PasteTarget&)> owns;
    };
    const Row rows[] = {
        {"an owner that lists 20 formats and never answers",
         [&](PasteTarget& owner) { return owner.hang(twentyFormats); }},
        {"100 MiB", [](PasteTarget& owner) { return owner.copyLarge(u"text/plain"_s, qint64(100) << 20); }},
        {"an owner that lists 100,000 formats", [](PasteTarget& owner) { return owner.offerFormats(100000); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(m_target.resetText());
        PasteTarget owner;
        ASSERT_TRUE(owner.waitForWindow());
        ASSERT_TRUE(row.owns(owner));
        ASSERT_TRUE(bringToFront(quint32(m_elsewhere.winId())));

        QElapsedTimer took;
        took.start();
        const EventLoopGaps gaps;
        const TaskOutcome<void> outcome = runTask(m_injector->inject(u"照样粘贴"_s, true), 20000);

        ASSERT_TRUE(outcome.finished);
        ASSERT_FALSE(outcome.error) << failureText(outcome);
        EXPECT_LT(took.elapsed(), 5000) << "the paste waited on the clipboard's owner";
        // Within a frame (16 ms) on an idle machine. The paste's own round trips to the X server (the front
        // window, the selection's owner, each key) stand in one turn of the loop, and on a loaded machine this
        // thread and the server wait for each other's turn: 55 ms seen at load 22, once 118 ms at 17. Reading the
        // clipboard on this thread stalled it for seconds.
        EXPECT_LE(gaps.longestMs(), 500) << "the event loop was held up";
        EXPECT_TRUE(waitUntil([&] { return !m_target.text().isEmpty(); }, 3000));
        EXPECT_EQ(m_target.text(), u"照样粘贴"_s);
        EXPECT_EQ(clipboardSeenFromElsewhere(), (Formats{{u"text/plain"_s, "照样粘贴"_ba}}));
        owner.kill();
    }
}

// The user may move on while the paste waits for a held modifier: the keystroke then goes nowhere, the
// text stays on the clipboard for a paste by hand, and the target counts as unavailable.
TEST_F(TextInjectorX11Test, TargetThatLeftTheFrontDuringTheWaitGetsNoPasteAndNeitherDoesAnyOther)
{
    struct Row
    {
        const char* name;
        std::function<void(PasteTarget& target, PasteTarget& other)> meanwhile;
    };
    const Row rows[] = {
        {"another window comes forward",
         [this](PasteTarget&, PasteTarget& other) { ASSERT_TRUE(bringToFront(other.window())); }},
        {"the target closes",
         [this](PasteTarget& target, PasteTarget&) {
             const qint64 closed = target.processID();
             target.quit();
             ASSERT_TRUE(waitUntil([&] {
                 const std::optional<RunningApplication> front = m_frontApplication.frontmostApplication();
                 return !front || front->processID != closed;
             }));
         }},
        // Another conversation of the same messenger, say.
        {"a second window of the target application comes forward",
         [this](PasteTarget& target, PasteTarget&) {
             const quint32 second = target.openSecondWindow();
             ASSERT_NE(second, 0u);
             ASSERT_TRUE(bringToFront(second));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PasteTarget other;
        PasteTarget target;
        ASSERT_TRUE(other.waitForWindow());
        ASSERT_TRUE(target.waitForWindow());
        // The other window is the one the window manager falls back on when the target closes.
        ASSERT_TRUE(bringToFront(other.window()));
        ASSERT_TRUE(bringToFront(target.window()));
        m_injector->setTargetApplication(m_frontApplication.frontmostApplication());
        xdotool({u"keydown"_s, u"Shift_L"_s});

        const auto outcome = startTask(m_injector->inject(u"不该贴到别处"_s, true));
        // The text is on the clipboard: the paste waits for Shift.
        ASSERT_TRUE(waitUntil([] { return QGuiApplication::clipboard()->text() == u"不该贴到别处"_s; }));
        ASSERT_FALSE(outcome->finished);
        row.meanwhile(target, other);
        xdotool({u"keyup"_s, u"Shift_L"_s});

        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
        const std::optional<TextInjectionError> error = errorOf<TextInjectionError>(*outcome);
        ASSERT_TRUE(error) << "reported as pasted";
        EXPECT_EQ(error->code(), TextInjectionError::Code::targetUnavailable);
        EXPECT_EQ(clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s), "不该贴到别处"_ba);
        // A key typed now reaches the other window after any paste sent before it.
        ASSERT_TRUE(bringToFront(other.window()));
        xdotool({u"type"_s, u"z"_s});
        ASSERT_TRUE(waitUntil([&] { return other.text().endsWith(u'z'); }));
        EXPECT_EQ(other.text(), u"z"_s);
        EXPECT_EQ(target.text(), QString());
        EXPECT_EQ(target.secondText(), QString());
    }
}

// A terminal emulator pastes on Ctrl+Shift+V (Ctrl+V goes to the program running in it), any other
// application on Ctrl+V; either way the listener knows the keystrokes for ours.
TEST_F(TextInjectorX11Test, PastesWithTheShortcutOfTheTargetsWindowClass)
{
    struct Row
    {
        const char* name;
        QString windowClass;
        bool terminal;
    };
    const Row rows[] = {
        {"terminal emulator", u"Gnome-terminal"_s, true},
        {"another application", u"Gedit"_s, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList arguments{u"--class"_s, row.windowClass};
        if (row.terminal)
            arguments.append(u"--terminal"_s);
        PasteTarget target(arguments);
        ASSERT_TRUE(target.waitForWindow());
        ASSERT_TRUE(bringToFront(target.window()));
        const std::optional<RunningApplication> front = m_frontApplication.frontmostApplication();
        ASSERT_EQ(front->bundleIdentifier, row.windowClass);
        m_injector->setTargetApplication(front);

        const TaskOutcome<void> outcome = runTask(m_injector->inject(u"终端里的文字"_s, false));

        ASSERT_TRUE(outcome.finished);
        ASSERT_FALSE(outcome.error) << failureText(outcome);
        EXPECT_TRUE(waitUntil([&] { return target.text() == u"终端里的文字"_s; })) << target.text().toStdString();
        EXPECT_EQ(heardUntilMarker().size(), 0u) << "our paste is not the user's";
    }
}
