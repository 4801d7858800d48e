// Choosing the chat window, re-checking it and taking its picture, over a scripted window list.

#include "platform/desktop/ChatWindowCapture.h"

#include "domain/ai/DoverevidError.h"
#include "domain/core/CancellationError.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/PermissionProbe.h"

#include "support/FakeDesktopWindowList.h"
#include "support/TestSupport.h"

#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace {

using Kind = DoverevidError::Kind;

// Puts ChatWindowCapture through target, validate and capture, with fakes for the window list,
// front application and permission, and in some tests for the JPEG encoder. target picks a window
// from a front-to-back list, validate checks that this window is still the one target would pick,
// and capture repeats that validation around its own list read and the pixel read. The table tests
// script the fakes per row, make one call and compare a value or an error kind. The capture tests
// share CaptureRig, whose lists are served in read order, so adding or moving a list read in
// capture changes which step a row hits.
constexpr qint32 chatPid = 4242;
// 27262983 in decimal, which the row with a number written as text spells out; the two have to
// change together.
constexpr quint32 chatWindow = 0x1a00007;
constexpr quint32 otherWindow = 0x1a0000c;

class FakeFront : public FrontApplicationProbe
{
public:
    // Empty stands for no front application, which validation has to refuse.
    std::optional<RunningApplication> front;
    std::optional<RunningApplication> frontmostApplication() override { return front; }
};

class FakePermissions : public PermissionProbe
{
public:
    // Read at the time of the call, so a test can withdraw the permission in the middle of a
    // capture.
    bool screenCapture = true;
    SystemPermissions probe() override { return {}; }
    bool screenCaptureAuthorized() override { return screenCapture; }
};

RunningApplication application(qint64 processID, const QString& bundleID, const QString& instanceName = {})
{
    RunningApplication running;
    running.processID = processID;
    running.bundleIdentifier = bundleID;
    running.instanceName = instanceName;
    return running;
}

// The default bounds are well above the 120 x 120 minimum, so a row that gives none is never
// turned down for its size.
DesktopWindowEntry window(qint32 processID, quint32 number, const QString& name,
                          const QRectF& bounds = QRectF(0, 0, 800, 600))
{
    return FakeDesktopWindowList::window(processID, number, name, bounds);
}

// Takes the entry by value and returns the altered copy, so that rows can share one base entry and
// each differ from it in a single field.
template<typename Change>
DesktopWindowEntry changed(DesktopWindowEntry entry, Change change)
{
    change(entry);
    return entry;
}

// What a call ended with: a value or the error's kind.
template<typename T>
std::variant<T, Kind> outcomeOf(const std::function<T()>& call)
{
    // Only DoverevidError becomes a result; another exception leaves the function and fails the
    // test. T can't be deduced from a lambda, so callers name it, as in
    // outcomeOf<ChatWindowTarget>.
    try {
        return call();
    } catch (const DoverevidError& error) {
        return error.kind();
    }
}

// Both the expected result of target and the input of validate and capture, so its pid, number and
// title have to match the windows the tests build.
const ChatWindowTarget zhangSan{chatPid, chatWindow, u"微信"_s, u"张三"_s};

TEST(ChatWindowCapture, TargetIsTheMessengersFrontOrdinaryWindow)
{
    const DesktopWindowEntry chat = window(chatPid, chatWindow, u"张三"_s);
    struct Row
    {
        const char* name;
        std::optional<RunningApplication> application;
        QList<DesktopWindowEntry> windows;
        // A target or an error kind in one variant, so success and failure rows go through the
        // same comparison, and a wrong kind fails as well as a wrong target.
        std::variant<ChatWindowTarget, Kind> expected;
    };
    // In capitals on purpose: identifiers are matched without regard to case, while other rows use
    // the lower-case form.
    const RunningApplication weChat = application(chatPid, u"COM.TENCENT.XINWECHAT"_s);
    // Windows are listed front first. One that is foreign, on another layer, without bounds or
    // under 120 in either direction is passed over: 119.5 wide falls through to the chat behind
    // it, exactly 120 x 120 is taken. A missing number is different: that window has already been
    // chosen, so the result is missingWindow and not the next window. The pid beyond 32 bits is
    // 4242 + 4294967296, which cut to 32 bits would read 4242 again and match by mistake.
    const Row rows[] = {
        {"a messenger's front window", weChat, {chat}, zhangSan},
        {"Lark",
         application(chatPid, u"com.larksuite.lark"_s),
         {chat},
         ChatWindowTarget{chatPid, chatWindow, u"飞书"_s, u"张三"_s}},
        {"a Linux client's window class", application(chatPid, u"WeChat"_s, u"wechat"_s), {chat}, zhangSan},
        {"a Linux client named by the instance alone (Wine)",
         application(chatPid, u"Wine"_s, u"wechat.exe"_s),
         {chat},
         zhangSan},
        {"the class before the instance",
         application(chatPid, u"DingTalk"_s, u"wechat"_s),
         {chat},
         ChatWindowTarget{chatPid, chatWindow, u"钉钉"_s, u"张三"_s}},
        {"no application", std::nullopt, {chat}, Kind::unsupportedApplication},
        {"neither part a messenger",
         application(chatPid, u"XTerm"_s, u"xterm"_s),
         {chat},
         Kind::unsupportedApplication},
        {"not a messenger", application(chatPid, u"org.gnome.gedit"_s), {chat}, Kind::unsupportedApplication},
        {"no identifier", application(chatPid, {}), {chat}, Kind::unsupportedApplication},
        {"terminated",
         application(666, u"com.tencent.xinwechat"_s),
         {window(666, chatWindow, u"张三"_s)},
         Kind::unsupportedApplication},
        {"another application's window in front", weChat, {window(5555, otherWindow, u"编辑器"_s), chat}, zhangSan},
        {"119.5 wide in front",
         weChat,
         {window(chatPid, otherWindow, u"提示"_s, QRectF(0, 0, 119.5, 600)), chat},
         zhangSan},
        {"119.5 high in front",
         weChat,
         {window(chatPid, otherWindow, u"提示"_s, QRectF(0, 0, 800, 119.5)), chat},
         zhangSan},
        {"exactly 120 x 120",
         weChat,
         {window(chatPid, otherWindow, u"小窗"_s, QRectF(40, 40, 120, 120)), chat},
         ChatWindowTarget{chatPid, otherWindow, u"微信"_s, u"小窗"_s}},
        {"a panel in front",
         weChat,
         {changed(window(chatPid, otherWindow, u"面板"_s), [](auto& e) { e.layer = 3; }), chat},
         zhangSan},
        {"a layer of another type",
         weChat,
         {changed(window(chatPid, otherWindow, u"面板"_s), [](auto& e) { e.layer = u"0"_s; }), chat},
         zhangSan},
        {"a pid written as text",
         weChat,
         {changed(window(chatPid, otherWindow, u"面板"_s), [](auto& e) { e.ownerProcessID = u"4242"_s; }), chat},
         zhangSan},
        {"a pid as a floating-point number",
         weChat,
         {changed(window(chatPid, otherWindow, u"面板"_s), [](auto& e) { e.ownerProcessID = 4242.0; }), chat},
         zhangSan},
        {"a pid beyond 32 bits",
         weChat,
         {changed(window(chatPid, otherWindow, u"面板"_s),
                  [](auto& e) { e.ownerProcessID = qint64(chatPid) + (qint64(1) << 32); }),
          chat},
         zhangSan},
        {"bounds missing",
         weChat,
         {changed(window(chatPid, otherWindow, u"面板"_s), [](auto& e) { e.bounds = QVariant(); }), chat},
         zhangSan},
        {"the front window has no number",
         weChat,
         {changed(window(chatPid, otherWindow, u"张三"_s), [](auto& e) { e.number = QVariant(); }), chat},
         Kind::missingWindow},
        {"a negative number", weChat, {changed(chat, [](auto& e) { e.number = -1; })}, Kind::missingWindow},
        {"a number written as text",
         weChat,
         {changed(chat, [](auto& e) { e.number = u"27262983"_s; })},
         Kind::missingWindow},
        {"no name",
         weChat,
         {changed(chat, [](auto& e) { e.name = QVariant(); })},
         ChatWindowTarget{chatPid, chatWindow, u"微信"_s, {}}},
        {"a name of another type",
         weChat,
         {changed(chat, [](auto& e) { e.name = QByteArray("张三"); })},
         ChatWindowTarget{chatPid, chatWindow, u"微信"_s, {}}},
        {"no qualifying window",
         weChat,
         {window(chatPid, otherWindow, u"提示"_s, QRectF(0, 0, 100, 100))},
         Kind::missingWindow},
        {"an empty list", weChat, {}, Kind::missingWindow},
        {"no pid", application(0, u"com.tencent.xinwechat"_s), {window(0, chatWindow, u"张三"_s)}, Kind::missingWindow},
        {"a negative pid",
         application(-1, u"com.tencent.xinwechat"_s),
         {window(-1, chatWindow, u"张三"_s)},
         Kind::missingWindow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDesktopWindowList windows;
        windows.lists = {row.windows};
        // Only pid 666 counts as ended; its row is refused as unsupportedApplication although its
        // identifier and window would both fit.
        windows.terminated = {666};
        // target works from the application it is given and the window list alone, so the front
        // and permission probes can be null.
        const ChatWindowCapture capture(&windows, nullptr, nullptr);
        const auto outcome = outcomeOf<ChatWindowTarget>([&] { return capture.target(row.application); });
        EXPECT_EQ(outcome, row.expected);
        // kill(0, …) would ask about our own process group.
        for (const qint64 checked : windows.terminationChecks)
            EXPECT_GT(checked, 0);
    }
}

TEST(ChatWindowCapture, WithoutAWindowListThereIsNoChatWindow)
{
    // A null window list is allowed and gives the same error as a list without a fitting window,
    // even for a known messenger.
    const ChatWindowCapture capture(nullptr, nullptr, nullptr);
    const auto outcome =
        outcomeOf<ChatWindowTarget>([&] { return capture.target(application(chatPid, u"com.tencent.xinwechat"_s)); });
    // The outer parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ(outcome, (std::variant<ChatWindowTarget, Kind>(Kind::missingWindow)));
}

TEST(ChatWindowCapture, ValidationNeedsTheSameAppWindowAndTitle)
{
    const DesktopWindowEntry chat = window(chatPid, chatWindow, u"张三"_s);
    const DesktopWindowEntry other = window(chatPid, otherWindow, u"李四"_s);
    const std::optional<RunningApplication> weChat = application(chatPid, u"com.tencent.xinwechat"_s);
    struct Row
    {
        const char* name;
        // Empty means the target had no title when it was chosen: then the title isn't compared,
        // and the window number alone decides.
        QString targetTitle;
        std::optional<RunningApplication> front;
        QList<DesktopWindowEntry> windows;
        bool valid;
    };
    // Windows of other applications don't matter, however high they are, but another window of the
    // messenger in front does: with 李四 listed before 张三 the chosen number becomes otherWindow and
    // validation fails, titled target or not. A title that has gone counts as changed when the
    // target had one.
    const Row rows[] = {
        {"unchanged", u"张三"_s, weChat, {chat}, true},
        {"another application's window above", u"张三"_s, weChat, {window(5555, 7, u"x"_s), chat}, true},
        {"renamed", u"张三"_s, weChat, {changed(chat, [](auto& e) { e.name = u"张三 (2)"_s; })}, false},
        {"name gone", u"张三"_s, weChat, {changed(chat, [](auto& e) { e.name = QVariant(); })}, false},
        {"untitled target, same window", {}, weChat, {changed(chat, [](auto& e) { e.name = u"李四"_s; })}, true},
        {"untitled target, another window raised", {}, weChat, {other, chat}, false},
        {"another messenger window raised", u"张三"_s, weChat, {other, chat}, false},
        {"another application in front", u"张三"_s, application(5555, u"org.gnome.gedit"_s), {chat}, false},
        {"no front application", u"张三"_s, std::nullopt, {chat}, false},
        {"window gone", u"张三"_s, weChat, {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDesktopWindowList windows;
        windows.lists = {row.windows};
        FakeFront front;
        front.front = row.front;
        const ChatWindowCapture capture(&windows, &front, nullptr);
        ChatWindowTarget target = zhangSan;
        target.windowTitle = row.targetTitle;
        // validate returns nothing and reports by throwing, so true here means only that it came
        // back.
        const auto outcome = outcomeOf<bool>([&] {
            capture.validate(target);
            return true;
        });
        if (row.valid)
            EXPECT_EQ(outcome, (std::variant<bool, Kind>(true)));
        else
            EXPECT_EQ(outcome, (std::variant<bool, Kind>(Kind::contextChanged)));
    }

    FakeDesktopWindowList windows;
    windows.lists = {{chat}};
    // Without a front probe nothing can confirm that the messenger is in front, so validation
    // throws even though the window itself is unchanged.
    EXPECT_THROW(ChatWindowCapture(&windows, nullptr, nullptr).validate(zhangSan), DoverevidError);
}

// The chat "张三" of 1600 × 1000 in blue, in front, with permission; read k of the list is lists[k]
// (0: the first validation, 1: the capture's own list, 2 and 3: the second and third validations).
struct CaptureRig
{
    FakeDesktopWindowList windows;
    FakeFront front;
    FakePermissions permissions;
    // As large as the window bounds set in the constructor, one pixel to a unit.
    QImage image{1600, 1000, QImage::Format_RGB32};
    // In the pixel coordinates of the image, before any scaling.
    QList<QRect> covered;
    // QImageWriter's when empty.
    ChatCapturePolicy::JPEGEncoder encoder;

    CaptureRig()
    {
        front.front = application(chatPid, u"com.tencent.xinwechat"_s);
        windows.lists = {{window(chatPid, chatWindow, u"张三"_s, QRectF(0, 0, 1600, 1000))}};
        image.fill(Qt::blue);
        // Reads image and covered at the time of the call, so tests may change both after
        // construction. It holds this, so a copied or moved rig would still read from the old one.
        windows.pixels = [this](quint32) { return DesktopWindowPixels{image, covered}; };
    }
    TaskOutcome<ChatContextSnapshot> run(CancellationToken token = {})
    {
        const ChatWindowCapture capture(&windows, &front, &permissions, encoder);
        // runTask is called while capture is still alive; returning the bare task would let it
        // outlive the object it was started on.
        return runTask(capture.capture(zhangSan, token));
    }
};

std::variant<QString, Kind> titleOrError(const TaskOutcome<ChatContextSnapshot>& outcome)
{
    EXPECT_TRUE(outcome.finished);
    if (outcome.value)
        return outcome.value->windowTitle;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const DoverevidError& error) {
        return error.kind();
    } catch (...) {
        // Reached by an error that isn't a DoverevidError; the empty title returned afterwards
        // matches no expected row either.
        ADD_FAILURE() << "another error";
    }
    return QString();
}

TEST(ChatWindowCapture, CaptureOutcomes)
{
    const DesktopWindowEntry chat = window(chatPid, chatWindow, u"张三"_s, QRectF(0, 0, 1600, 1000));
    const DesktopWindowEntry renamed = changed(chat, [](auto& e) { e.name = u"李四"_s; });
    struct Row
    {
        const char* name;
        // Changes a fresh rig before the run; callbacks set here may hold the rig by reference, as
        // it outlives the run.
        std::function<void(CaptureRig&)> arrange;
        std::variant<QString, Kind> expected;
    };
    // Three failures that look alike are kept apart: no pixels at all is missingWindow, an empty
    // image is captureFailed, and an encoder that only returns empty data is invalidImage. Where
    // fewer lists than reads are given, the last one serves the remaining reads.
    const Row rows[] = {
        {"as it was", [](CaptureRig&) {}, u"张三"_s},
        {"no permission", [](CaptureRig& rig) { rig.permissions.screenCapture = false; },
         Kind::screenRecordingRequired},
        {"renamed before the first validation", [&](CaptureRig& rig) { rig.windows.lists = {{renamed}}; },
         Kind::contextChanged},
        {"renamed before the second validation",
         [&](CaptureRig& rig) {
             // Reads 0 and 1 still see 张三; only read 2, the last look before the picture, sees 李四.
             rig.windows.lists = {{chat}, {chat}, {renamed}};
         },
         Kind::contextChanged},
        {"renamed after the picture was taken",
         [&](CaptureRig& rig) {
             // The picture exists by read 3, but it may already show the other chat, so it is
             // dropped and not returned.
             rig.windows.lists = {{chat}, {chat}, {chat}, {renamed}};
         },
         Kind::contextChanged},
        {"untitled in the capture's own list",
         [&](CaptureRig& rig) {
             // The capture's own list is searched by number and process, not by title, and the
             // snapshot takes its title from the target; hence 张三 although this list has no name.
             rig.windows.lists = {{chat}, {changed(chat, [](auto& e) { e.name = QVariant(); })}, {chat}};
         },
         u"张三"_s},
        {"not in the capture's own list",
         [&](CaptureRig& rig) {
             // Both validations around it pass, so the error can only come from the capture's own
             // search.
             rig.windows.lists = {{chat}, {window(5555, 9, u"x"_s)}, {chat}};
         },
         Kind::missingWindow},
        {"its number listed for another process",
         [&](CaptureRig& rig) {
             // The number alone isn't enough: the same number under pid 5555 is another program's
             // window and must not be pictured.
             rig.windows.lists = {{chat}, {window(5555, chatWindow, u"张三"_s)}, {chat}};
         },
         Kind::missingWindow},
        {"no visible pixels", [](CaptureRig& rig) { rig.windows.pixels = [](quint32) { return std::nullopt; }; },
         Kind::missingWindow},
        {"the read fails",
         [](CaptureRig& rig) {
             // The return type has to be written out: a lambda that only throws would return void
             // and not fit the callback.
             rig.windows.pixels = [](quint32) -> std::optional<DesktopWindowPixels> {
                 throw std::runtime_error("BadMatch");
             };
         },
         Kind::captureFailed},
        {"the read fails as the permission goes",
         [](CaptureRig& rig) {
             rig.windows.pixels = [&rig](quint32) -> std::optional<DesktopWindowPixels> {
                 // Permission was there at the start and goes during the read. It has to be asked
                 // again after the failure, or the user would see captureFailed and not learn that
                 // permission is needed.
                 rig.permissions.screenCapture = false;
                 throw std::runtime_error("BadMatch");
             };
         },
         Kind::screenRecordingRequired},
        {"an empty image", [](CaptureRig& rig) { rig.image = QImage(); }, Kind::captureFailed},
        {"the encoder never succeeds",
         [](CaptureRig& rig) { rig.encoder = [](const QImage&, int) { return QByteArray(); }; }, Kind::invalidImage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CaptureRig rig;
        row.arrange(rig);
        EXPECT_EQ(titleOrError(rig.run()), row.expected);
    }
}

TEST(ChatWindowCapture, PictureIsScaledAndCoveredPartsAreWhite)
{
    CaptureRig rig;
    // Another application's magenta window over the left half: X gives back its pixels there.
    const QRect covering(0, 0, 800, 1000);
    // The temporary painter ends with this statement, so painting is finished before the capture
    // reads the image.
    QPainter(&rig.image).fillRect(covering, Qt::magenta);
    rig.covered = {covering};

    const TaskOutcome<ChatContextSnapshot> outcome = rig.run();
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->applicationName, u"微信"_s);
    EXPECT_EQ(outcome.value->windowTitle, u"张三"_s);
    const QImage decoded = QImage::fromData(outcome.value->imageData, "JPEG");
    // Both sides are scaled by 0.8: 1600 to 1280 and 1000 to 800, so the covered half ends at
    // column 640.
    ASSERT_EQ(decoded.size(), QSize(1280, 800));
    EXPECT_LE(outcome.value->imageData.size(), ChatCapturePolicy::targetBytes);

    // JPEG is lossy, so colours are compared by the sum of their channel differences: (10, 10,
    // 240) is 35 from blue and counts as blue, while a half-mixed seam pixel such as (128, 128,
    // 255) is near neither blue nor white.
    const auto near = [](QRgb pixel, QRgb colour) {
        return std::abs(qRed(pixel) - qRed(colour)) + std::abs(qGreen(pixel) - qGreen(colour)) +
                   std::abs(qBlue(pixel) - qBlue(colour)) <
               60;
    };
    int white = 0, blue = 0;
    for (int y = 0; y < decoded.height(); ++y) {
        for (int x = 0; x < decoded.width(); ++x) {
            const QRgb pixel = decoded.pixel(x, y);
            // Stops at the first bad pixel; with 1,024,000 pixels a check that went on could flood
            // the output.
            ASSERT_FALSE(near(pixel, qRgb(255, 0, 255))) << "covering colour at " << x << "," << y;
            white += near(pixel, qRgb(255, 255, 255));
            blue += near(pixel, qRgb(0, 0, 255));
        }
    }
    // Half white, half blue, give or take the seam.
    EXPECT_GT(white, 1280 * 800 / 2 - 8 * 800);
    // Each half has 512,000 pixels, and eight columns of 800 are allowed for the seam, so more
    // than 505,600 must be clearly blue.
    EXPECT_GT(blue, 1280 * 800 / 2 - 8 * 800);
}

TEST(ChatWindowCapture, CancellationBeforeTheStartOrBetweenTheReads)
{
    {
        CaptureRig rig;
        CancellationSource source;
        source.cancel();
        const auto outcome = rig.run(source.token());
        EXPECT_TRUE(errorOf<CancellationError>(outcome));
        // A token cancelled beforehand has to be noticed before any work, even the first
        // validation's list read.
        EXPECT_EQ(rig.windows.listReads, 0);
    }
    {
        CaptureRig rig;
        CancellationSource source;
        rig.windows.pixels = [&](quint32) {
            // Cancels from inside the pixel read and still returns a good picture, so nothing but
            // the token can end this run.
            source.cancel();
            return DesktopWindowPixels{rig.image, {}};
        };
        const auto outcome = rig.run(source.token());
        EXPECT_TRUE(errorOf<CancellationError>(outcome));
        // Stopped before the third validation.
        EXPECT_EQ(rig.windows.listReads, 3);
    }
}

TEST(ChatWindowCapture, CancellationEndsTheWaitForTheWorkerAtOnce)
{
    CaptureRig rig;
    // Atomic because the worker sets it while the test's thread polls it.
    std::atomic_bool encoding = false;
    // Starts with no permits, so the encoder blocks in acquire until the test releases it.
    QSemaphore release;
    const ChatWindowCapture capture(&rig.windows, &rig.front, &rig.permissions, [&](const QImage&, int) {
        encoding = true;
        release.acquire();
        return QByteArray(100, 'x');
    });
    CancellationSource source;
    // Started without waiting for the end: the test has to go on while the encoder is held.
    const auto outcome = startTask(capture.capture(zhangSan, source.token()));
    ASSERT_TRUE(waitUntil([&] { return encoding.load(); }));
    EXPECT_FALSE(outcome->finished);

    // QCoro resumes on the next turn of the event loop; the worker is still held meanwhile.
    source.cancel();
    // The encoder hasn't been released yet, so finishing here shows that the wait itself was given
    // up, not that the worker came back.
    EXPECT_TRUE(waitUntil([&] { return outcome->finished; }));
    EXPECT_TRUE(errorOf<CancellationError>(*outcome));

    // The worker's late result goes nowhere.
    release.release();
    // The encoder uses encoding and release, both locals of this test, so the worker has to be
    // done before they go out of scope. The event loop then turns once more to deliver anything
    // the worker posted.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome->value);
}

} // namespace
