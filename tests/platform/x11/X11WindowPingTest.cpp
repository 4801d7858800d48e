// The ping that tells whether a window's client has got past what was sent to it, against the launcher's Xvfb:
// a Qt window answers it, a window that lists no ping takes none, and one that goes away counts as answered.
#include "platform/x11/X11WindowPing.h"

#include "support/TestSupport.h"

#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace {

// A window of another client that lists _NET_WM_PING among its protocols, or not, and never answers: a hung
// application's, or one without the protocol.
class SilentWindow
{
public:
    explicit SilentWindow(bool listsPing)
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screens.data->root, 0, 0, 10, 10, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (listsPing) {
            const xcb_atom_t protocols = atom("WM_PROTOCOLS");
            const xcb_atom_t ping = atom("_NET_WM_PING");
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, protocols, XCB_ATOM_ATOM, 32, 1, &ping);
        }
        // A round trip: the window exists before another connection asks about it.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    ~SilentWindow() { xcb_disconnect(m_connection); }
    SilentWindow(const SilentWindow&) = delete;
    SilentWindow& operator=(const SilentWindow&) = delete;

    quint32 window() const { return m_window; }
    void destroy()
    {
        xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
};

} // namespace

TEST(X11WindowPing, AQtWindowAnswersOnceItsEventLoopGetsToIt)
{
    QWidget window;
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));
    X11WindowPing ping;
    int answers = 0;

    ASSERT_TRUE(ping.ping(quint32(window.winId()), [&] { ++answers; }));
    EXPECT_EQ(answers, 0) << "answered before the event loop ran";

    EXPECT_TRUE(waitUntil([&] { return answers == 1; }));
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(answers, 1);
}

TEST(X11WindowPing, AWindowWithoutThePingProtocolTakesNone)
{
    SilentWindow window(false);
    X11WindowPing ping;
    bool answered = false;

    EXPECT_FALSE(ping.ping(window.window(), [&] { answered = true; }));
    EXPECT_FALSE(ping.ping(0, [&] { answered = true; }));
    waitUntil([] { return false; }, 200);
    EXPECT_FALSE(answered);
}

// A hung application never answers; once its window is gone, nothing is left to wait for. A ping forgotten
// calls nothing.
TEST(X11WindowPing, AWindowThatGoesAwayCountsAsAnsweredAndAForgottenPingCallsNothing)
{
    for (const bool forgotten : {false, true}) {
        SCOPED_TRACE(forgotten ? "forgotten" : "pending");
        SilentWindow window(true);
        X11WindowPing ping;
        bool answered = false;

        ASSERT_TRUE(ping.ping(window.window(), [&] { answered = true; }));
        waitUntil([] { return false; }, 300);
        EXPECT_FALSE(answered) << "a silent window answered";
        if (forgotten)
            ping.cancel();
        window.destroy();

        EXPECT_EQ(waitUntil([&] { return answered; }, forgotten ? 300 : 5000), !forgotten);
    }
}

TEST(X11WindowPing, AWindowAlreadyGoneCountsAsAnswered)
{
    auto window = std::make_unique<SilentWindow>(true);
    const quint32 id = window->window();
    window->destroy();
    window.reset();
    X11WindowPing ping;
    bool answered = false;

    ASSERT_TRUE(ping.ping(id, [&] { answered = true; }));
    EXPECT_FALSE(answered) << "called before a later turn of the event loop";
    EXPECT_TRUE(waitUntil([&] { return answered; }));
}

// Watching only for a window's end sends no ping, so a window that answers pings at once (a Qt one) says nothing,
// and one that takes none can be watched too: only its end, or one already come, calls.
TEST(X11WindowPing, AWatchedWindowCallsOnlyAtItsEnd)
{
    QWidget answering;
    answering.show();
    ASSERT_TRUE(waitUntil([&] { return answering.isVisible(); }));
    X11WindowPing ping;
    bool gone = false;
    ASSERT_TRUE(ping.watchEnd(quint32(answering.winId()), [&] { gone = true; }));
    waitUntil([] { return false; }, 300);
    EXPECT_FALSE(gone) << "a window that answers pings counted as gone";

    for (const bool alreadyGone : {false, true}) {
        SCOPED_TRACE(alreadyGone ? "gone before the watch" : "goes while watched");
        SilentWindow window(false);
        gone = false;
        if (alreadyGone)
            window.destroy();
        ASSERT_TRUE(ping.watchEnd(window.window(), [&] { gone = true; }));
        EXPECT_FALSE(gone) << "called before a later turn of the event loop";
        if (!alreadyGone) {
            waitUntil([] { return false; }, 300);
            EXPECT_FALSE(gone);
            window.destroy();
        }
        EXPECT_TRUE(waitUntil([&] { return gone; }));
    }
}
