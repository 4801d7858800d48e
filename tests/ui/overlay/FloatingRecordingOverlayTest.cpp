/*
 * Drives the recording overlay through its shows and hides and checks the one panel behind them. A
 * manual clock replaces real waiting, so the seven-second life of a failure can be stepped to the
 * millisecond. Showing and hiding both give a new presentation ID, and a delayed hide left over
 * from an earlier presentation must not touch the current one. The panel exists only after a first
 * show, so the tests that look at its flags, place, pixels or level show something first.
 */
#include "ui/overlay/FloatingRecordingOverlay.h"
#include "ui/overlay/RecordingOverlayPanel.h"

#include "ui/overlay/OverlayTestSupport.h"
#include "platform/audio/ScriptedCaptureBackend.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <functional>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Mode = RecordingOverlayContent::Mode;

namespace {

// One way of showing the overlay, paired with the mode it must lead to. The function gives all the
// shows one signature, although processing and failure also need a message.
struct Show
{
    const char* name;
    std::function<void(FloatingRecordingOverlay&, const AudioRecorder*)> call;
    Mode mode;
};

// Built once and shared by the tests that must hold for every show. The messages in the calls and
// in the expected modes have to match, because modes are compared as a whole.
const QList<Show>& everyShow()
{
    static const QList<Show> shows{
        {"starting", [](FloatingRecordingOverlay& o, const AudioRecorder* r) { o.showStarting(r); }, Mode::starting()},
        {"recording", [](FloatingRecordingOverlay& o, const AudioRecorder* r) { o.showRecording(r); },
         Mode::recording()},
        {"processing", [](FloatingRecordingOverlay& o, const AudioRecorder* r) { o.showProcessing(r, u"正在识别"_s); },
         Mode::processing(u"正在识别"_s)},
        {"failure", [](FloatingRecordingOverlay& o, const AudioRecorder* r) { o.showFailure(r, u"出错了"_s); },
         Mode::failure(u"出错了"_s)},
    };
    return shows;
}

// The order of the members matters: the overlay is built with the clock and is handed the
// recorder, so it is declared last and destroyed before both.
class FloatingRecordingOverlayTest : public ::testing::Test
{
protected:
    ManualClock clock;
    std::unique_ptr<AudioRecorder> recorder = makeIdleRecorder();
    FloatingRecordingOverlay overlay{clock};
};

} // namespace

TEST_F(FloatingRecordingOverlayTest, NothingIsShownOrMadeUntilTheFirstShow)
{
    EXPECT_FALSE(overlay.panel());
    EXPECT_FALSE(overlay.isVisible());
    EXPECT_FALSE(overlay.content());

    // Hiding changes the ID even when nothing has been shown yet.
    const QUuid before = overlay.presentationID();
    overlay.hide();
    EXPECT_FALSE(overlay.panel()) << "hiding makes no panel";
    EXPECT_NE(overlay.presentationID(), before);
}

TEST_F(FloatingRecordingOverlayTest, EachShowPresentsItsModeInTheOnePanel)
{
    // This first show only creates the panel, so that its address can be compared after every
    // later show.
    overlay.showRecording(recorder.get());
    RecordingOverlayPanel* const panel = overlay.panel();
    ASSERT_TRUE(panel);
    for (const Show& show : everyShow()) {
        SCOPED_TRACE(show.name);
        const QUuid before = overlay.presentationID();

        show.call(overlay, recorder.get());

        EXPECT_EQ(overlay.panel(), panel) << "made once, then reused";
        EXPECT_TRUE(overlay.isVisible());
        ASSERT_TRUE(overlay.content());
        EXPECT_EQ(overlay.content()->mode(), show.mode);
        EXPECT_EQ(overlay.content()->recorder(), recorder.get());
        EXPECT_EQ(panel->size(), QSize(293, 50));
        EXPECT_NE(overlay.presentationID(), before) << "a new presentation";

        // Read again after the show, so that the change checked below can only come from hide().
        const QUuid shown = overlay.presentationID();
        overlay.hide();
        EXPECT_FALSE(overlay.isVisible());
        EXPECT_NE(overlay.presentationID(), shown);
    }
}

// Pins the delay from both sides: still visible at 6.999 s, gone at 7 s.
TEST_F(FloatingRecordingOverlayTest, FailureHidesItselfAfterTheDelay)
{
    overlay.showFailure(recorder.get(), u"录音未生成可用音频。"_s);
    ASSERT_TRUE(overlay.isVisible());

    clock.advance(7s - 1ms);
    EXPECT_TRUE(overlay.isVisible());
    clock.advance(1ms);
    EXPECT_FALSE(overlay.isVisible());
}

TEST_F(FloatingRecordingOverlayTest, AnyShowWithinTheDelayKeepsTheOverlayVisible)
{
    for (const Show& show : everyShow()) {
        // A failure starts a wait of its own and would rightly be hidden at 7 s.
        if (show.mode.kind() == Mode::Kind::failure)
            continue;
        SCOPED_TRACE(show.name);
        // The failure is replaced before the clock moves, so its hide falls due exactly at the end
        // of the advance below.
        overlay.showFailure(recorder.get(), u"出错了"_s);
        show.call(overlay, recorder.get());

        clock.advance(7s);

        EXPECT_TRUE(overlay.isVisible()) << "the stale delayed hide does nothing";
        EXPECT_EQ(overlay.content()->mode(), show.mode);
    }
}

// The first failure comes at 0 s and the second at 2 s. At 7 s the first wait is due and must do
// nothing; the overlay stays until 8.999 s and goes at 9 s.
TEST_F(FloatingRecordingOverlayTest, SecondFailureHidesOnlyAfterItsOwnDelay)
{
    struct Row
    {
        const char* name;
        QString secondMessage;
    };
    // The repeated message gives two equal modes, so comparing what is shown could not tell the
    // old wait from the new one.
    const Row rows[] = {{"another message", u"second"_s}, {"the same message again", u"first"_s}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay.showFailure(recorder.get(), u"first"_s);
        clock.advance(2s);
        overlay.showFailure(recorder.get(), row.secondMessage);

        clock.advance(5s);
        EXPECT_TRUE(overlay.isVisible()) << "the first failure's hide was stale";
        clock.advance(2s - 1ms);
        EXPECT_TRUE(overlay.isVisible());
        clock.advance(1ms);
        EXPECT_FALSE(overlay.isVisible());
    }
}

// An overlay that is visible again is not proof that the old wait still applies: here a recording
// is on show when the failure's 7 s run out.
TEST_F(FloatingRecordingOverlayTest, HideWithinTheDelayHidesAtOnceAndTheOldWaitStaysStale)
{
    overlay.showFailure(recorder.get(), u"出错了"_s);
    overlay.hide();
    EXPECT_FALSE(overlay.isVisible());

    overlay.showRecording(recorder.get());
    clock.advance(7s);
    EXPECT_TRUE(overlay.isVisible());
}

TEST_F(FloatingRecordingOverlayTest, PendingHideOutlivingTheOverlayIsHarmless)
{
    // Held by pointer so that it can be destroyed while the clock lives on. The fixture's own
    // overlay shows nothing here, so the one pending timer belongs to this one.
    auto shortLived = std::make_unique<FloatingRecordingOverlay>(clock);
    shortLived->showFailure(recorder.get(), u"出错了"_s);
    EXPECT_EQ(clock.pendingTimers(), 1);
    shortLived.reset();
    EXPECT_EQ(clock.pendingTimers(), 0) << "the wait went with the overlay";
    clock.advance(7s);
}

TEST_F(FloatingRecordingOverlayTest, OnlyTheStartingShowIsLogged)
{
    // A message handler is a plain function pointer, so the lambda cannot capture and its data
    // must be static. Messages may arrive from any thread, hence the mutex.
    static std::mutex mutex;
    static QStringList lines;
    // Static data outlives the test, so a repeated run in the same process would otherwise start
    // with old lines.
    lines.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            // Keeps only info messages of this category; whatever else arrives while the handler
            // is installed is dropped.
            if (type == QtInfoMsg && qstrcmp(context.category, "VoiceStartup") == 0) {
                const std::lock_guard lock(mutex);
                lines << message;
            }
        });
    for (const Show& show : everyShow())
        show.call(overlay, recorder.get());
    overlay.hide();
    // Put back before the check, so that later output goes the usual way again.
    qInstallMessageHandler(previous);

    EXPECT_EQ(lines, QStringList{u"overlay.starting.shown"_s});
}

TEST_F(FloatingRecordingOverlayTest, PanelNeverTakesFocusOrClicksAndFloatsOnTop)
{
    overlay.showStarting(recorder.get());
    const RecordingOverlayPanel* panel = overlay.panel();
    ASSERT_TRUE(panel);
    const Qt::WindowFlags flags = panel->windowFlags();
    // The window type is a value within the flags and not a single bit, so it is compared through
    // windowType() while the hints are tested one by one.
    EXPECT_EQ(panel->windowType(), Qt::Tool);
    for (Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                                Qt::WindowTransparentForInput})
        EXPECT_TRUE(flags.testFlag(flag)) << Qt::WindowFlags(flag).toInt();
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_FALSE(panel->isActiveWindow());
    EXPECT_NE(QGuiApplication::focusWindow(), panel->windowHandle());
}

TEST_F(FloatingRecordingOverlayTest, PanelSitsAtTheBottomCentreOfTheScreenUnderThePointer)
{
    overlay.showRecording(recorder.get());
    QScreen* screen = FloatingRecordingOverlay::screenAt(QCursor::pos());
    ASSERT_TRUE(screen);
    const QRect visible = screen->availableGeometry();
    const QRect frame = overlay.panel()->geometry();

    EXPECT_EQ(frame.size(), QSize(293, 50));
    EXPECT_EQ(frame.topLeft(), FloatingRecordingOverlay::panelOrigin(visible, frame.size()));
    // The panel is 293 wide, so an even screen width leaves an odd remainder: 1920 - 293 = 1627
    // gives 813 on the left and 814 on the right.
    EXPECT_LE(std::abs((frame.left() - visible.left()) - (visible.right() - frame.right())), 1) << "centred";
    // Both bottoms are the last row inside their rectangles, so the difference is the gap itself.
    EXPECT_EQ(visible.bottom() - frame.bottom(), 52);
}

TEST(FloatingRecordingOverlayPosition, OriginIsCentredAndFiftyTwoAboveTheBottom)
{
    struct Row
    {
        const char* name;
        QRect visibleFrame;
        QPoint expected;
    };
    // For full HD, x is (1920 - 293) / 2 = 813.5, taken as 813, and y is 1080 - 50 - 52 = 978. The
    // offset of the visible frame is added to both. On the left-hand screen the half is still
    // rounded down, giving -1440 + 573 = -867, where cutting -866.5 towards zero would give -866.
    const Row rows[] = {
        {"full HD", QRect(0, 0, 1920, 1080), QPoint(813, 978)},
        {"below a top panel", QRect(0, 28, 1920, 1052), QPoint(813, 978)},
        {"above a bottom dock", QRect(0, 0, 1920, 1032), QPoint(813, 930)},
        {"second screen to the right", QRect(1920, 0, 1280, 1024), QPoint(1920 + 493, 922)},
        {"screen left of the primary", QRect(-1440, 100, 1440, 900), QPoint(-1440 + 573, 898)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FloatingRecordingOverlay::panelOrigin(row.visibleFrame, QSize(293, 50)), row.expected);
    }
}

TEST_F(FloatingRecordingOverlayTest, PanelDrawsADarkCapsuleWithTransparentCorners)
{
    overlay.showRecording(recorder.get());
    // The format needs an alpha channel and a transparent start, so that pixels the panel leaves
    // alone read as alpha 0.
    QImage image(QSize(293, 50), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which render() would otherwise paint by
    // default, corners included.
    overlay.panel()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    EXPECT_EQ(qAlpha(image.pixel(1, 1)), 0) << "outside the capsule";
    EXPECT_EQ(qAlpha(image.pixel(291, 48)), 0);
    const QRgb background = QColor::fromRgbF(0.055f, 0.055f, 0.065f).rgb();
    EXPECT_EQ(image.pixel(8, 25), background) << "inside the left cap";
    // The silent level meter: 3-pixel bars from y 23.5, the first one 39.25 pixels in.
    const QColor bar = image.pixelColor(40, 25);
    EXPECT_GT(bar.blue(), 200);
    EXPECT_GT(bar.blue(), bar.red());
    EXPECT_EQ(image.pixel(40, 20), background) << "above the bar";
}

TEST_F(FloatingRecordingOverlayTest, LevelMeterFollowsTheRecorder)
{
    // This test needs a recorder that produces sound, so it uses its own rig with a scripted tone
    // in place of the fixture's idle recorder.
    RecorderRig rig = makeRecorderRig({makeDevice(7, u"USB Mic"_s, "usb ", true)});
    rig.backend->script.buffers = toneBuffers(40, 0.5f);
    overlay.showRecording(rig.recorder.get());
    ASSERT_EQ(overlay.panel()->displayedLevel(), 0.0f);

    rig.recorder->start();
    // The level rises only some time after the start, so it is waited for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return overlay.panel()->displayedLevel() > 0.1f; }));
    rig.recorder->cancel();
}
