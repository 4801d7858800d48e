#include "platform/keyboard/TextInjector.h"

#include "domain/ai/DoverevidError.h"
#include "domain/core/CancellationError.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/keyboard/TextInjectionError.h"
#include "support/FakeApplicationActivation.h"
#include "support/FakeDesktopKeyboard.h"
#include "support/FakePasteboard.h"
#include "support/ManualClock.h"
#include "support/TestSupport.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using Code = TextInjectionError::Code;

namespace {

const RunningApplication editor{4242, 0x600001, u"Editor"_s, u"editor"_s};
const RunningApplication editorOtherWindow{4242, 0x600077, u"Editor"_s, u"editor"_s};
const RunningApplication terminal{5151, 0x800001, u"Terminal"_s, u"terminal"_s};
const RunningApplication withoutPid{0, 0x900001, u"Legacy"_s, u"legacy"_s};

const ClipboardSnapshot earlierCopy{{
    {u"text/plain"_s, "旧的内容"_ba},
    {u"text/html"_s, "<b>旧的内容</b>"_ba},
    {u"image/png"_s, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
}};

// What a password manager copies: the password, with the hint that asks clipboard histories not to keep it.
// The earlier contents are back this long after the target's last request at the latest: the request is seen at the
// next look.
constexpr auto afterTheRead = TextInjector::readingQuiet + TextInjector::fetchPollInterval;
constexpr auto afterTheSecretRead = TextInjector::secretReadingQuiet + TextInjector::fetchPollInterval;

const ClipboardSnapshot passwordCopy{{
    {u"text/plain"_s, "hunter2"_ba},
    {u"x-kde-passwordManagerHint"_s, "secret"_ba},
}};

class TestFrontApplication : public FrontApplicationProbe
{
public:
    std::optional<RunningApplication> front;
    // What /proc tells of each window's process, by window; the class alone for the others.
    QHash<quint32, WindowProgram> programs;
    std::optional<RunningApplication> frontmostApplication() override { return front; }
    WindowProgram programOf(const RunningApplication& application) override
    {
        WindowProgram program = programs.value(application.windowID);
        program.windowClass = application.bundleIdentifier;
        return program;
    }
    // What the program in front says has its focus, and how often it was asked.
    FocusedWidget focused = FocusedWidget::unknown;
    int focusQuestions = 0;
    QCoro::Task<FocusedWidget> focusedWidgetOf(const RunningApplication&) override
    {
        ++focusQuestions;
        co_return focused;
    }
};

class TestPermissions : public PermissionProbe
{
public:
    bool accessibility = true;
    int probes = 0;
    SystemPermissions probe() override
    {
        ++probes;
        SystemPermissions permissions;
        permissions.accessibilityGranted = accessibility;
        return permissions;
    }
    bool screenCaptureAuthorized() override { return true; }
};

// The injector over fakes that record what was asked of them; the clock moves only when told.
struct Rig
{
    FakeDesktopKeyboard keyboard;
    TestFrontApplication front;
    TestPermissions permissions;
    ManualClock clock;
    FakePasteboard* pasteboard = new FakePasteboard;
    FakeApplicationActivation* activation = new FakeApplicationActivation;
    TextInjector injector{&keyboard,   std::unique_ptr<Pasteboard>(pasteboard),
                          &front,      std::unique_ptr<ApplicationActivation>(activation),
                          permissions, clock};

    std::shared_ptr<TaskOutcome<void>> inject(const QString& text, bool restoreClipboard,
                                              CancellationToken cancellation = {},
                                              std::function<void()> beforePaste = {})
    {
        return startTask(injector.inject(text, restoreClipboard, std::move(cancellation), std::move(beforePaste)));
    }

    // Pastes `text` into `editor`, in front, with the earlier contents to come back.
    std::shared_ptr<TaskOutcome<void>> injectIntoEditor(const QString& text,
                                                        const ClipboardSnapshot& before = earlierCopy)
    {
        injector.setTargetApplication(editor);
        front.front = editor;
        pasteboard->contents = before;
        return inject(text, true);
    }

    // The target reads the text it was sent the key for, and the injection sees it at its next look.
    void targetPastes()
    {
        pasteboard->targetFetches();
        clock.advance(TextInjector::fetchPollInterval);
    }

    // The same, where the editor reads the new clipboard as soon as it hears of it, before the keystroke (held
    // back meanwhile by a modifier).
    std::shared_ptr<TaskOutcome<void>> injectAfterAnEarlyFetch(const ClipboardSnapshot& before = earlierCopy)
    {
        keyboard.modifiersDown = true;
        auto outcome = injectIntoEditor(u"你好"_s, before);
        pasteboard->targetFetches();
        keyboard.modifiersDown = false;
        clock.advance(TextInjector::modifierPollInterval);
        EXPECT_EQ(keyboard.pastes, 1);
        return outcome;
    }
};

std::optional<Code> failureOf(const TaskOutcome<void>& outcome)
{
    const std::optional<TextInjectionError> error = errorOf<TextInjectionError>(outcome);
    return error ? std::optional(error->code()) : std::nullopt;
}

} // namespace

TEST(TextInjectionError, DescriptionsAreTheUsersTexts)
{
    EXPECT_EQ(TextInjectionError(Code::accessibilityRequired).description(),
              u"需要辅助功能权限；识别结果已保留，可先复制后粘贴。"_s);
    EXPECT_EQ(TextInjectionError(Code::clipboardWriteFailed).description(), u"无法写入剪贴板。"_s);
    EXPECT_EQ(TextInjectionError(Code::targetUnavailable).description(),
              u"原来的输入应用已关闭或无法激活，请手动粘贴识别结果。"_s);
    EXPECT_EQ(TextInjectionError(Code::cannotPostEvent).description(), u"无法发送粘贴快捷键，请手动粘贴识别结果。"_s);
    EXPECT_EQ(TextInjectionError(Code::noPasteShortcut).description(),
              u"此应用没有粘贴剪贴板的快捷键，识别结果没有粘贴，请手动粘贴。"_s);
    EXPECT_EQ(TextInjectionError(Code::selectionNotHeld).description(),
              u"此应用的粘贴键也会粘贴选中的文字，而选中的文字此刻不是识别结果，识别结果没有粘贴。"_s);
    EXPECT_EQ(TextInjectionError(Code::clipboardChanged).description(),
              u"粘贴前剪贴板被其他应用改写，识别结果没有粘贴；剪贴板保留了新复制的内容。"_s);
    EXPECT_EQ(
        TextInjectionError(Code::selectionOnly).description(),
        u"此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键粘贴。剪贴板没有改动。"_s);
    EXPECT_EQ(TextInjectionError(Code::selectionOnlyClipboardChanged).description(),
              u"此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键粘贴。"_s);
    EXPECT_EQ(
        TextInjectionError(Code::selectionOnlyClipboardSynchronized).description(),
        u"此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键粘贴。剪贴板管理器也把它放到了剪贴板上，替换了原来的剪贴板内容。"_s);
    EXPECT_EQ(
        TextInjectionError(Code::nestedDisplay).description(),
        u"此窗口是嵌套的 X 显示（Xephyr 或 Xnest），其中的程序读不到本桌面的剪贴板，识别结果没有粘贴，只能粘贴到本桌面的其他应用中。"_s);
    EXPECT_EQ(TextInjectionError(Code::cannotTakeText).description(),
              u"此应用无法接收识别结果中的部分字符，识别结果没有粘贴。"_s);
    EXPECT_EQ(TextInjectionError(Code::notTaken).description(),
              u"目标应用没有读取识别结果，可能没有粘贴，也可能稍后才粘贴。"_s);
    EXPECT_EQ(
        TextInjectionError(Code::browserReadOnly).description(),
        u"浏览器读取了识别结果，但网页没有读取：焦点在地址栏、查找栏或开发者工具的控制台时已粘贴在那里，否则没有粘贴（网页忙时也可能稍后才粘贴）。原来的剪贴板内容没有恢复。"_s);
}

// An owner offers one picture in every encoding it writes: one lossless encoding is read, every other
// data format kept, and so are the hints about the data.
TEST(ClipboardSnapshot, OfOnePictureInManyEncodingsOneLosslessIsKept)
{
    struct Row
    {
        const char* name;
        QStringList offered;
        QStringList kept;
    };
    const Row rows[] = {
        {"a Qt application's picture and text",
         {u"TARGETS"_s, u"text/plain"_s, u"application/x-qt-image"_s, u"image/bmp"_s, u"image/jpeg"_s, u"image/png"_s,
          u"image/ppm"_s, u"image/x-xpixmap"_s, u"image/tiff"_s, u"text/html"_s},
         {u"text/plain"_s, u"image/png"_s, u"text/html"_s}},
        {"no PNG: the first lossless one", {u"image/jpeg"_s, u"image/bmp"_s, u"image/tiff"_s}, {u"image/bmp"_s}},
        {"only a lossy one", {u"image/jpeg"_s, u"image/webp"_s}, {u"image/jpeg"_s}},
        {"a drawing is its own data", {u"image/svg+xml"_s, u"image/png"_s}, {u"image/svg+xml"_s, u"image/png"_s}},
        {"no picture", {u"text/plain"_s, u"text/uri-list"_s, u"SAVE_TARGETS"_s}, {u"text/plain"_s, u"text/uri-list"_s}},
        // The request about the data a password manager adds is kept; the selection protocol's own targets
        // and X's types are no data.
        {"a password and its hint",
         {u"TARGETS"_s, u"TIMESTAMP"_s, u"MULTIPLE"_s, u"SAVE_TARGETS"_s, u"DELETE"_s, u"BITMAP"_s, u"UTF8_STRING"_s,
          u"text/plain"_s, u"x-kde-passwordManagerHint"_s},
         {u"text/plain"_s, u"x-kde-passwordManagerHint"_s}},
        {"a Windows password manager's hint under Wine",
         {u"UTF8_STRING"_s, u"ExcludeClipboardContentFromMonitorProcessing"_s},
         {u"ExcludeClipboardContentFromMonitorProcessing"_s}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ClipboardSnapshot::formatsToKeep(row.offered), row.kept);
    }
}

TEST(TextInjector, EmptyTextSucceedsWithoutTouchingAnything)
{
    Rig rig;
    rig.permissions.accessibility = false;
    rig.injector.setTargetApplication(editor);
    rig.front.front = terminal;
    rig.pasteboard->contents = earlierCopy;

    const auto outcome = rig.inject(QString(), true);

    ASSERT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(rig.permissions.probes, 0);
    EXPECT_TRUE(rig.activation->activated.isEmpty());
    EXPECT_EQ(rig.pasteboard->snapshots + rig.pasteboard->writes, 0);
    EXPECT_EQ(rig.keyboard.pastes, 0);
    EXPECT_EQ(rig.clock.pendingTimers(), 0);
}

TEST(TextInjector, WithoutAccessibilityNothingIsWritten)
{
    Rig rig;
    rig.permissions.accessibility = false;
    rig.pasteboard->contents = earlierCopy;

    const auto outcome = rig.inject(u"你好"_s, true);

    EXPECT_EQ(failureOf(*outcome), Code::accessibilityRequired);
    EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
    EXPECT_EQ(rig.pasteboard->writes, 0);
    EXPECT_EQ(rig.keyboard.pastes, 0);
}

// Whether and how the target is brought forward before anything is written.
TEST(TextInjector, TargetIsBroughtForwardOnlyWhenNotInFront)
{
    struct Row
    {
        const char* name;
        std::optional<RunningApplication> target;
        std::optional<RunningApplication> frontBefore;
        bool terminated;
        bool accepts;
        // Front once an accepted activation has been handled.
        std::optional<RunningApplication> frontAfter;
        bool activates;
        bool waits;
        std::optional<Code> failure;
    };
    const Row rows[] = {
        {"no target: whatever is in front", std::nullopt, terminal, false, true, {}, false, false, std::nullopt},
        // The window the recording began in, not another conversation of the same messenger.
        {"target in front with another of its windows: its own comes forward", editor, editorOtherWindow, false, true,
         editor, true, true, std::nullopt},
        {"target without a pid, its window in front",
         withoutPid,
         withoutPid,
         false,
         true,
         {},
         false,
         false,
         std::nullopt},
        {"target behind comes forward", editor, terminal, false, true, editor, true, true, std::nullopt},
        {"target behind, nothing in front", editor, std::nullopt, false, true, editor, true, true, std::nullopt},
        {"target quit", editor, terminal, true, true, {}, false, false, Code::targetUnavailable},
        {"activation refused", editor, terminal, false, false, {}, true, false, Code::targetUnavailable},
        {"activated but another stays in front", editor, terminal, false, true, terminal, true, true,
         Code::targetUnavailable},
        {"activated but nothing in front", editor, terminal, false, true, std::nullopt, true, true,
         Code::targetUnavailable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.injector.setTargetApplication(row.target);
        rig.front.front = row.frontBefore;
        rig.activation->terminated = row.terminated;
        rig.activation->accepts = row.accepts;
        rig.activation->whenActivated = [&](const RunningApplication&) { rig.front.front = row.frontAfter; };

        const auto outcome = rig.inject(u"你好"_s, false);
        if (row.waits) {
            rig.clock.advance(TextInjector::activationWait - 1ms);
            EXPECT_FALSE(outcome->finished) << "the target has its time to come forward";
            EXPECT_EQ(rig.pasteboard->writes, 0);
            rig.clock.advance(1ms);
        }
        if (!row.failure)
            rig.targetPastes();

        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(rig.activation->activated.size(), row.activates ? 1 : 0);
        if (row.activates) {
            EXPECT_EQ(rig.activation->activated.first(), *row.target);
        }
        if (row.failure) {
            EXPECT_EQ(failureOf(*outcome), row.failure);
            EXPECT_EQ(rig.pasteboard->writes, 0) << "the clipboard is left alone";
            EXPECT_EQ(rig.keyboard.pastes, 0);
        } else {
            EXPECT_FALSE(outcome->error);
            EXPECT_EQ(rig.keyboard.pastes, 1);
        }
        EXPECT_EQ(rig.injector.targetApplication(), row.target) << "the target is kept";
    }
}

TEST(TextInjector, CancellationBeforeTheTextIsWrittenEndsTheInjection)
{
    for (const bool duringTheWait : {false, true}) {
        SCOPED_TRACE(duringTheWait ? "during the activation wait" : "before the start");
        Rig rig;
        rig.injector.setTargetApplication(editor);
        rig.front.front = terminal;
        rig.activation->whenActivated = [&](const RunningApplication& app) { rig.front.front = app; };
        CancellationSource cancellation;
        if (!duringTheWait)
            cancellation.cancel();

        const auto outcome = rig.inject(u"你好"_s, true, cancellation.token());
        if (duringTheWait) {
            rig.clock.advance(100ms);
            ASSERT_FALSE(outcome->finished);
            cancellation.cancel();
            QCoreApplication::processEvents();
        }

        ASSERT_TRUE(outcome->finished) << "without waiting out the activation time";
        EXPECT_TRUE(errorOf<CancellationError>(*outcome));
        EXPECT_EQ(rig.activation->activated.size(), duringTheWait ? 1 : 0);
        EXPECT_EQ(rig.pasteboard->writes, 0);
        EXPECT_EQ(rig.keyboard.pastes, 0);
    }
}

TEST(TextInjector, PastesOnceTheTextIsOnTheClipboardAndLeavesItThere)
{
    Rig rig;
    rig.pasteboard->contents = earlierCopy;
    ClipboardSnapshot atPaste;
    rig.keyboard.whenPasting = [&] { atPaste = rig.pasteboard->contents; };

    const auto outcome = rig.inject(u"你好，世界"_s, false);
    EXPECT_FALSE(outcome->finished) << "until the target has read the text";
    rig.targetPastes();

    ASSERT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(rig.keyboard.pastes, 1);
    EXPECT_EQ(atPaste, FakePasteboard::textContents(u"你好，世界"_s));
    EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好，世界"_s));
    EXPECT_EQ(rig.pasteboard->snapshots, 0);
    EXPECT_EQ(rig.clock.pendingTimers(), 0) << "no restore pending";
}

// The earlier contents come back once the target has fetched the text and asked nothing more for a while (a
// browser reads again after the page's paste handlers), 0.45 s after the paste at the soonest, unless the clipboard
// changed meanwhile. A request is seen at the next look, every 20 ms.
TEST(TextInjector, RestoresTheEarlierClipboardOnceTheTargetsReadingIsOver)
{
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"用户刚复制的"_s);
    const auto fetches = [](bool stamped = true) {
        return [stamped](Rig& rig) { rig.pasteboard->targetFetches(stamped); };
    };
    using Event = std::pair<std::chrono::milliseconds, std::function<void(Rig&)>>;
    struct Row
    {
        const char* name;
        ClipboardSnapshot before;
        std::vector<Event> events;
        ClipboardSnapshot after;
        std::chrono::milliseconds endsAt;
    };
    const Row rows[] = {
        {"several formats come back with their bytes", earlierCopy, {{0ms, fetches()}}, earlierCopy, 1020ms},
        {"an empty clipboard is empty again", {}, {{0ms, fetches()}}, {}, 1020ms},
        {"a copy made meanwhile stays",
         earlierCopy,
         {{0ms, fetches()}, {300ms, [&](Rig& rig) { rig.pasteboard->userCopies(userCopy); }}},
         userCopy,
         TextInjector::restoreDelay},
        // Its event loop was busy when the keystroke came. From 0.45 s on the looks fall at 0.47 s, 0.49 s and so on.
        {"a target that fetches late gets the text first", earlierCopy, {{700ms, fetches()}}, earlierCopy, 1710ms},
        {"a fetch with no time", earlierCopy, {{700ms, fetches(false)}}, earlierCopy, 1710ms},
        {"a target that reads twice gets the text twice",
         earlierCopy,
         {{700ms, fetches()}, {1300ms, fetches()}},
         earlierCopy,
         2310ms},
        {"its requests for the formats count",
         earlierCopy,
         {{0ms, fetches()}, {600ms, [](Rig& rig) { rig.pasteboard->targetAsksForFormats(); }}},
         earlierCopy,
         1610ms},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.pasteboard->contents = row.before;
        const auto pastedAt = rig.clock.monotonicNow();
        const auto advanceTo = [&](std::chrono::milliseconds at) {
            rig.clock.advance(pastedAt + at - rig.clock.monotonicNow());
        };

        const auto outcome = rig.inject(u"你好"_s, true);
        ASSERT_EQ(rig.keyboard.pastes, 1);
        for (const Event& event : row.events) {
            advanceTo(event.first);
            event.second(rig);
        }
        advanceTo(row.endsAt - 1ms);
        EXPECT_FALSE(outcome->finished) << "the restore is part of the injection";
        EXPECT_EQ(rig.pasteboard->restores, 0);

        advanceTo(row.endsAt);
        ASSERT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.pasteboard->contents, row.after);
    }
}

// A target that keeps reading (one that polls the clipboard) gets ordinary earlier contents back a few seconds into
// the wait all the same; a password stays away until its reading stops.
TEST(TextInjector, ATargetThatKeepsReadingGetsOrdinaryContentsBackAndAPasswordOnlyOnceItStops)
{
    for (const bool secret : {false, true}) {
        SCOPED_TRACE(secret ? "a copied password" : "ordinary contents");
        Rig rig;
        const auto outcome = rig.injectIntoEditor(u"你好"_s, secret ? passwordCopy : earlierCopy);
        for (int read = 0; read < 20; ++read) {
            if (rig.pasteboard->restores == 0)
                rig.pasteboard->targetFetches();
            rig.clock.advance(500ms);
            if (read == 6) {
                EXPECT_EQ(rig.pasteboard->restores, secret ? 0 : 1) << "3.5 s into the reading";
            }
        }
        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(rig.pasteboard->contents, secret ? FakePasteboard::textContents(u"你好"_s) : earlierCopy);
        if (secret) {
            rig.clock.advance(afterTheSecretRead - 500ms);
            EXPECT_EQ(rig.pasteboard->contents, passwordCopy);
        }
        EXPECT_EQ(rig.pasteboard->restores, 1);
    }
}

// A key is no paste: the injection succeeds only where the target read the text (a process reading for it, or one
// that can't be told, after the keystroke), or a clipboard history took it over and serves the target out of sight.
// A target that only asked for the formats (its request for the text refused, say) or read nothing by `takeLimit`
// after the keystroke has not got it: the paste failed, and is not reported before that limit.
TEST(TextInjector, APasteSucceedsOnlyWhereTheTargetReadTheText)
{
    using Event = std::function<void(Rig&)>;
    struct Row
    {
        const char* name;
        // At the keystroke, then 1 s later.
        Event atKeystroke;
        Event later;
        bool pasted;
    };
    const Event nothing = [](Rig&) {};
    const Row rows[] = {
        {"read whole at the keystroke", [](Rig& rig) { rig.pasteboard->targetFetches(); }, nothing, true},
        {"read late, with no time", nothing, [](Rig& rig) { rig.pasteboard->targetFetches(false); }, true},
        {"read by someone whose application can't be told", nothing, [](Rig& rig) { rig.pasteboard->unknownFetches(); },
         true},
        {"taken over by a clipboard history", [](Rig& rig) { rig.pasteboard->historyTakesOver(); }, nothing, true},
        {"no read", nothing, nothing, false},
        {"only the formats asked for", [](Rig& rig) { rig.pasteboard->targetAsksForFormats(); }, nothing, false},
        {"read by a clipboard history only", [](Rig& rig) { rig.pasteboard->historyFetches(); }, nothing, false},
    };
    for (const Row& row : rows) {
        for (const bool restoreClipboard : {false, true}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(restoreClipboard ? "restoring the clipboard" : "not restoring it");
            Rig rig;
            rig.injector.setTargetApplication(editor);
            rig.front.front = editor;
            rig.pasteboard->contents = earlierCopy;
            const auto outcome = rig.inject(u"你好"_s, restoreClipboard);
            ASSERT_EQ(rig.keyboard.pastes, 1);
            row.atKeystroke(rig);
            rig.clock.advance(1s);
            row.later(rig);
            rig.clock.advance(TextInjector::takeLimit - 1s - 1ms);
            if (!row.pasted) {
                EXPECT_FALSE(outcome->finished) << "the target has until the limit";
            }
            rig.clock.advance(1ms);
            // Where the target's read can't be seen, the earlier contents wait for it to have handled the keystroke.
            rig.pasteboard->targetHandlesKeystroke();
            rig.clock.advance(TextInjector::restoreLimit + 10s);

            ASSERT_TRUE(outcome->finished);
            if (row.pasted) {
                EXPECT_FALSE(outcome->error);
                EXPECT_EQ(rig.pasteboard->restores, restoreClipboard ? 1 : 0);
            } else {
                EXPECT_EQ(failureOf(*outcome), Code::notTaken);
                EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
                EXPECT_EQ(rig.pasteboard->restores, 0);
                EXPECT_TRUE(rig.injector.copyToClipboard(u"你好"_s)) << "the text may be copied for a paste by hand";
            }
        }
    }
}

// A paste that failed for want of a read gives the earlier contents up, as every failed paste does: a target that
// reads later (a hung one) still gets the text, and nothing comes back over it, whatever the earlier contents were.
TEST(TextInjector, ATargetThatReadsAfterTheLimitGetsTheTextAndTheEarlierClipboardIsGivenUp)
{
    for (const ClipboardSnapshot& before : {earlierCopy, passwordCopy}) {
        Rig rig;
        const auto outcome = rig.injectIntoEditor(u"你好"_s, before);
        rig.clock.advance(TextInjector::takeLimit);
        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(failureOf(*outcome), Code::notTaken);
        rig.pasteboard->targetFetches();
        rig.clock.advance(30s);
        rig.pasteboard->targetWindowCloses();
        rig.clock.advance(30s);
        EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
        EXPECT_EQ(rig.pasteboard->restores, 0);
    }
}

// A clipboard history reads every new clipboard at once: only the target's own fetch lets the earlier
// contents come back, or a busy target would paste those.
TEST(TextInjector, AClipboardHistorysFetchIsNotTheTargets)
{
    Rig rig;
    const auto outcome = rig.injectIntoEditor(u"你好"_s);
    EXPECT_TRUE(rig.pasteboard->lastWriteLent);
    rig.clock.advance(10ms);
    rig.pasteboard->historyFetches();
    rig.clock.advance(700ms);
    EXPECT_EQ(rig.pasteboard->restores, 0);
    rig.pasteboard->targetFetches();
    rig.clock.advance(afterTheRead);

    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
}

// An application that reads every new clipboard itself (a remote-desktop viewer) fetches the text as it
// is written, before it gets to the keystroke: only a fetch after the keystroke is the paste, or a busy
// target would paste the earlier contents.
TEST(TextInjector, AFetchBeforeTheKeystrokeIsNoPaste)
{
    Rig rig;
    const auto outcome = rig.injectAfterAnEarlyFetch();
    rig.clock.advance(700ms);
    EXPECT_EQ(rig.pasteboard->restores, 0) << "the fetch before the keystroke was taken for the paste";
    rig.pasteboard->targetFetches();
    rig.clock.advance(afterTheRead);

    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
}

// An application that reads every new clipboard itself and sends the keys elsewhere (a remote-desktop
// viewer) fetches nothing at the keystroke: it has had the text, and the earlier contents come back at the
// limit once it has got past the keystroke, no sooner than 0.45 s after that (one that is still busy then
// may yet paste); where that can't be told, at the limit.
TEST(TextInjector, ATargetThatFetchedOnlyBeforeTheKeystrokeGetsTheEarlierClipboardBackAtTheLimit)
{
    struct Row
    {
        const char* name;
        bool tellable;
        std::chrono::milliseconds handledAt;
        std::chrono::milliseconds restoredAt;
    };
    const Row rows[] = {
        {"it got past the keystroke long before", true, 500ms, TextInjector::restoreLimit},
        {"it got past it just before the limit", true, 2800ms, 3250ms},
        {"it was busy until after the limit", true, 3500ms, 3950ms},
        {"that can't be told", false, 0ms, TextInjector::restoreLimit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.pasteboard->tellsKeystrokeHandled = row.tellable;
        const auto outcome = rig.injectAfterAnEarlyFetch();
        if (row.tellable) {
            rig.clock.advance(row.handledAt);
            rig.pasteboard->targetHandlesKeystroke();
            rig.clock.advance(row.restoredAt - row.handledAt - 1ms);
        } else {
            rig.clock.advance(row.restoredAt - 1ms);
        }
        EXPECT_EQ(rig.pasteboard->restores, 0);

        rig.clock.advance(1ms);
        ASSERT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
    }
}

// A second dictation that comes while the first's earlier clipboard is still to come back finds the first's
// text on the clipboard, or a history's copy of it: the earlier clipboard is handed on to the second and
// comes back after it, once. A copy the user made in between is theirs, and it stays.
TEST(TextInjector, ASecondDictationBeforeTheRestoreHandsTheEarlierClipboardOn)
{
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"用户在中间复制的"_s);
    struct Row
    {
        const char* name;
        std::function<void(Rig&)> meanwhile;
        ClipboardSnapshot after;
    };
    const Row rows[] = {
        {"the first waits for its target's fetch", nullptr, earlierCopy},
        {"a history took the first's text over", [](Rig& rig) { rig.pasteboard->historyTakesOver(); }, earlierCopy},
        // A paste that failed has given the earlier contents up: its text is the clipboard the second finds.
        {"the first failed at the limit", [](Rig& rig) { rig.clock.advance(TextInjector::takeLimit); },
         FakePasteboard::textContents(u"第一句"_s)},
        {"the user copied in between", [&](Rig& rig) { rig.pasteboard->userCopies(userCopy); }, userCopy},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const auto first = rig.injectIntoEditor(u"第一句"_s);
        ASSERT_EQ(rig.keyboard.pastes, 1);
        rig.clock.advance(10ms);
        if (row.meanwhile)
            row.meanwhile(rig);
        // The second recording stops: its clipboard is read beside the recognition.
        startTask(rig.injector.prepareClipboardRestore());
        const auto second = rig.inject(u"第二句"_s, true);
        ASSERT_EQ(rig.keyboard.pastes, 2);
        rig.clock.advance(10ms);
        rig.pasteboard->targetFetches();
        rig.clock.advance(afterTheRead);

        ASSERT_TRUE(second->finished);
        EXPECT_FALSE(second->error);
        EXPECT_EQ(rig.pasteboard->contents, row.after);
        rig.clock.advance(10s);
        ASSERT_TRUE(first->finished);
        EXPECT_EQ(rig.pasteboard->contents, row.after) << "restored again";
        EXPECT_EQ(rig.pasteboard->restores, 1);
    }
}

// A clipboard history that takes the clipboard over with a copy of our text serves the target from
// then on, out of sight: the earlier contents still come back, after the target's fetch where it was
// seen, else at the limit when it can't be told whether the target has handled the paste. A copy made after the
// history's stays; whether the target got the text first can't be told then, and the paste is reported failed.
TEST(TextInjector, AClipboardHistorysCopyOfTheTextLetsTheEarlierClipboardComeBack)
{
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"用户刚复制的"_s);
    struct Row
    {
        const char* name;
        bool targetFetchedFirst;
        bool userCopiesAfter;
        ClipboardSnapshot after;
        std::chrono::milliseconds endsAt;
    };
    const Row rows[] = {
        {"the target fetched the text before the history took it", true, false, earlierCopy, 1020ms},
        {"the target fetches it from the history, unseen", false, false, earlierCopy, TextInjector::restoreLimit},
        {"a copy made after the history's stays", false, true, userCopy, TextInjector::restoreDelay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.pasteboard->tellsKeystrokeHandled = false;
        const auto outcome = rig.injectIntoEditor(u"你好"_s);
        ASSERT_EQ(rig.keyboard.pastes, 1);
        rig.clock.advance(10ms);
        if (row.targetFetchedFirst)
            rig.pasteboard->targetFetches();
        rig.pasteboard->historyTakesOver();
        if (row.userCopiesAfter)
            rig.pasteboard->userCopies(userCopy);
        rig.clock.advance(row.endsAt - 11ms);
        EXPECT_FALSE(outcome->finished);
        EXPECT_EQ(rig.pasteboard->restores, 0);

        rig.clock.advance(1ms);
        ASSERT_TRUE(outcome->finished);
        if (row.userCopiesAfter) {
            EXPECT_EQ(failureOf(*outcome), Code::notTaken);
        } else {
            EXPECT_FALSE(outcome->error);
        }
        EXPECT_EQ(rig.pasteboard->contents, row.after);
    }
}

// A busy target gets to the keystroke late and then fetches from the history that took our text over, out of
// sight: the earlier contents come back only once it has got past the keystroke, 0.45 s after, or a late
// target would paste those. A copy the user makes meanwhile stays.
TEST(TextInjector, AfterAHistorysTakeoverTheEarlierClipboardWaitsForTheTargetToHandleThePaste)
{
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"用户刚复制的"_s);
    for (const bool userCopies : {false, true}) {
        SCOPED_TRACE(userCopies ? "the user copies meanwhile" : "the target gets past the keystroke at 3.5 s");
        Rig rig;
        const auto outcome = rig.injectIntoEditor(u"你好"_s);
        rig.clock.advance(10ms);
        rig.pasteboard->historyTakesOver();
        rig.clock.advance(TextInjector::restoreLimit - 10ms);
        ASSERT_TRUE(outcome->finished) << "the wait goes on on its own";
        EXPECT_FALSE(outcome->error);
        rig.clock.advance(500ms);
        EXPECT_EQ(rig.pasteboard->restores, 0) << "restored before the target got to the keystroke";
        if (userCopies)
            rig.pasteboard->userCopies(userCopy);
        rig.pasteboard->targetHandlesKeystroke();
        rig.clock.advance(TextInjector::restoreDelay - 1ms);
        EXPECT_EQ(rig.pasteboard->restores, 0);
        rig.clock.advance(1ms);

        EXPECT_EQ(rig.pasteboard->contents, userCopies ? userCopy : earlierCopy);
        EXPECT_EQ(rig.pasteboard->restores, userCopies ? 0 : 1);
    }
}

// A password copied before the dictation comes back only on the target's own fetch stamped at the keystroke, or once
// its window is gone. A takeover by a history, an early reading, the target's answer that it got past the keystroke,
// the limit and a fetch that carries no time all come before a busy target's paste often enough: there the
// dictation stays.
TEST(TextInjector, ACopiedPasswordComesBackOnlyOnTheTargetsFetchAtTheKeystrokeOrItsWindowsEnd)
{
    const ClipboardSnapshot dictation = FakePasteboard::textContents(u"你好"_s);
    struct Row
    {
        const char* name;
        std::function<void(Rig&)> meanwhile;
        ClipboardSnapshot after;
        std::optional<Code> failure = std::nullopt;
    };
    const Row rows[] = {
        {"the target fetches at the keystroke", [](Rig& rig) { rig.pasteboard->targetFetches(); }, passwordCopy},
        // Past the limit the paste has failed, and the earlier contents are given up.
        {"the target fetches after the limit",
         [](Rig& rig) {
             rig.clock.advance(5s);
             rig.pasteboard->targetFetches();
         },
         dictation, Code::notTaken},
        {"its window closes after the limit",
         [](Rig& rig) {
             rig.clock.advance(5s);
             rig.pasteboard->targetWindowCloses();
         },
         dictation, Code::notTaken},
        {"nothing comes", nullptr, dictation, Code::notTaken},
        {"a fetch that carries no time", [](Rig& rig) { rig.pasteboard->targetFetches(false); }, dictation},
        {"a history's takeover, and the target answers that it got past the keystroke",
         [](Rig& rig) {
             rig.pasteboard->historyTakesOver();
             rig.clock.advance(1s);
             rig.pasteboard->targetHandlesKeystroke();
         },
         dictation},
        {"a history's takeover, and nothing can be told", [](Rig& rig) { rig.pasteboard->historyTakesOver(); },
         dictation},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        const auto outcome = rig.injectIntoEditor(u"你好"_s, passwordCopy);
        ASSERT_EQ(rig.keyboard.pastes, 1);
        EXPECT_TRUE(rig.pasteboard->lastWriteLent);
        rig.clock.advance(10ms);
        if (row.meanwhile)
            row.meanwhile(rig);
        rig.pasteboard->targetHandlesKeystroke();
        rig.clock.advance(10s);

        ASSERT_TRUE(outcome->finished);
        if (row.failure) {
            EXPECT_EQ(failureOf(*outcome), row.failure);
        } else {
            EXPECT_FALSE(outcome->error);
        }
        EXPECT_EQ(rig.pasteboard->contents, row.after);
    }

    // An early reading, then the target's answer that it got past the keystroke.
    Rig rig;
    const auto outcome = rig.injectAfterAnEarlyFetch(passwordCopy);
    rig.clock.advance(1s);
    rig.pasteboard->targetHandlesKeystroke();
    rig.clock.advance(10s);
    EXPECT_EQ(rig.pasteboard->contents, dictation);
    // The paste at last: its fetch is stamped at the keystroke.
    rig.pasteboard->targetFetches();
    rig.clock.advance(TextInjector::secretReadingQuiet - 1ms);
    EXPECT_EQ(rig.pasteboard->contents, dictation) << "the target may read again";
    rig.clock.advance(1ms);
    EXPECT_EQ(rig.pasteboard->contents, passwordCopy);
}

// A dictation that comes while a password is still to come back takes it over, under the same rule: it comes back
// after the second dictation's own fetch at the keystroke, not on the first's or the second's other signs.
TEST(TextInjector, ASecondDictationHandsAPasswordOnUnderTheSameRule)
{
    Rig rig;
    const auto first = rig.injectIntoEditor(u"第一句"_s, passwordCopy);
    rig.clock.advance(10ms);
    rig.pasteboard->historyTakesOver();
    rig.pasteboard->targetHandlesKeystroke();
    rig.clock.advance(10s);
    ASSERT_TRUE(first->finished);
    EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"第一句"_s));

    const auto second = rig.inject(u"第二句"_s, true);
    ASSERT_EQ(rig.keyboard.pastes, 2);
    rig.clock.advance(10ms);
    rig.pasteboard->targetFetches(false);
    rig.pasteboard->targetHandlesKeystroke();
    rig.clock.advance(10s);
    ASSERT_TRUE(second->finished);
    EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"第二句"_s));

    rig.pasteboard->targetFetches();
    rig.clock.advance(afterTheSecretRead);
    EXPECT_EQ(rig.pasteboard->contents, passwordCopy);
    EXPECT_EQ(rig.pasteboard->restores, 1);
}

// Once the injector is gone (the application quits) nothing would put the earlier contents back: they come
// back as it goes, unless the user has copied something since, or a target that has not fetched the text may
// still paste it: within the limit a busy one may yet get to the keystroke, and would paste them instead; nor
// while the target may still be reading (a browser's page is still pasting after its fetch). A password comes back
// only when the target's fetch at the keystroke was seen and its reading is over, or the keystroke never went out.
TEST(TextInjector, AnInjectorThatGoesPutsTheEarlierClipboardBackWhereNoPasteCanBePending)
{
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"用户刚复制的"_s);
    const ClipboardSnapshot dictation = FakePasteboard::textContents(u"你好"_s);
    enum class Meanwhile {
        nothing,
        userCopies,
        historyTakesOver,
        targetFetchesWithoutATime,
        targetFetches,
        // The keystroke waits for it: the injector goes first.
        aModifierStaysDown,
    };
    struct Row
    {
        const char* name;
        ClipboardSnapshot before;
        Meanwhile meanwhile;
        std::chrono::milliseconds goesAt;
        ClipboardSnapshot after;
    };
    const Row rows[] = {
        {"within the limit, the target's fetch still to come", earlierCopy, Meanwhile::nothing, 1500ms, dictation},
        {"within the limit, a history's takeover", earlierCopy, Meanwhile::historyTakesOver, 1500ms, dictation},
        // The paste failed at the limit: the earlier contents were given up.
        {"after the limit, the target's fetch still to come", earlierCopy, Meanwhile::nothing, 5s, dictation},
        {"the user copied since", earlierCopy, Meanwhile::userCopies, 5s, userCopy},
        // A browser's page may still be at the paste a while after that fetch.
        {"right after a fetch that carries no time", earlierCopy, Meanwhile::targetFetchesWithoutATime, 700ms,
         dictation},
        {"right after a fetch", earlierCopy, Meanwhile::targetFetches, 3200ms, dictation},
        {"before the keystroke went out", earlierCopy, Meanwhile::aModifierStaysDown, 1s, earlierCopy},
        {"a password, after the limit", passwordCopy, Meanwhile::nothing, 5s, dictation},
        {"a password, after a fetch that carries no time", passwordCopy, Meanwhile::targetFetchesWithoutATime, 5s,
         dictation},
        {"a password, right after the target's fetch", passwordCopy, Meanwhile::targetFetches, 3200ms, dictation},
        {"a password, before the keystroke went out", passwordCopy, Meanwhile::aModifierStaysDown, 1s, passwordCopy},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeDesktopKeyboard keyboard;
        TestFrontApplication front;
        TestPermissions permissions;
        ManualClock clock;
        auto* pasteboard = new FakePasteboard;
        pasteboard->contents = row.before;
        std::optional<ClipboardSnapshot> atTheEnd;
        pasteboard->whenDestroyed = [&](const FakePasteboard& gone) { atTheEnd = gone.contents; };
        auto injector = std::make_unique<TextInjector>(&keyboard, std::unique_ptr<Pasteboard>(pasteboard), &front,
                                                       nullptr, permissions, clock);
        keyboard.modifiersDown = row.meanwhile == Meanwhile::aModifierStaysDown;

        const auto outcome = startTask(injector->inject(u"你好"_s, true));
        ASSERT_EQ(keyboard.pastes, keyboard.modifiersDown ? 0 : 1);
        // A fetch after the limit leaves the restore the quiet time to wait.
        const std::chrono::milliseconds meanwhileAt = row.meanwhile == Meanwhile::targetFetches ? 3100ms : 10ms;
        clock.advance(meanwhileAt);
        if (row.meanwhile == Meanwhile::userCopies)
            pasteboard->userCopies(userCopy);
        else if (row.meanwhile == Meanwhile::historyTakesOver)
            pasteboard->historyTakesOver();
        else if (row.meanwhile == Meanwhile::targetFetchesWithoutATime)
            pasteboard->targetFetches(false);
        else if (row.meanwhile == Meanwhile::targetFetches)
            pasteboard->targetFetches();
        clock.advance(row.goesAt - meanwhileAt);
        EXPECT_EQ(pasteboard->restores, 0);
        injector.reset();
        clock.advance(10s);

        EXPECT_EQ(atTheEnd, row.after);
        EXPECT_TRUE(outcome->finished);
    }
}

// The clipboard read when the recording stopped serves the paste, which then reads nothing; a clipboard
// changed since is read again.
TEST(TextInjector, APreparedReadingServesThePasteWhileTheClipboardIsUnchanged)
{
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"识别时复制的"_s);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "copied during the recognition" : "unchanged");
        Rig rig;
        rig.pasteboard->contents = earlierCopy;
        const auto prepared = startTask(rig.injector.prepareClipboardRestore());
        ASSERT_TRUE(prepared->finished);
        EXPECT_EQ(rig.pasteboard->snapshots, 1);
        if (changed)
            rig.pasteboard->userCopies(userCopy);

        const auto outcome = rig.inject(u"你好"_s, true);
        EXPECT_EQ(rig.pasteboard->snapshots, changed ? 2 : 1);
        rig.pasteboard->targetFetches();
        rig.clock.advance(afterTheRead);

        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(rig.pasteboard->contents, changed ? userCopy : earlierCopy);
    }
}

TEST(TextInjector, FailedClipboardWritePutsTheEarlierContentsBack)
{
    Rig rig;
    rig.pasteboard->contents = earlierCopy;
    rig.pasteboard->writeSucceeds = false;

    const auto outcome = rig.inject(u"你好"_s, true);

    EXPECT_EQ(failureOf(*outcome), Code::clipboardWriteFailed);
    EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
    EXPECT_EQ(rig.keyboard.pastes, 0);
}

TEST(TextInjector, FailedPasteLeavesTheTextForAPasteByHand)
{
    Rig rig;
    rig.pasteboard->contents = earlierCopy;
    rig.keyboard.pasteSucceeds = false;

    const auto outcome = rig.inject(u"你好"_s, true);
    rig.clock.advance(1s);

    EXPECT_EQ(failureOf(*outcome), Code::cannotPostEvent);
    EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
    EXPECT_EQ(rig.pasteboard->restores, 0);
}

// A held modifier would turn Ctrl+V into another shortcut: the paste waits for its release.
TEST(TextInjector, PasteWaitsForTheUsersModifiersToBeReleased)
{
    Rig rig;
    rig.keyboard.modifiersDown = true;

    const auto outcome = rig.inject(u"你好"_s, false);
    rig.clock.advance(500ms);
    EXPECT_EQ(rig.keyboard.pastes, 0);
    EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s)) << "the text waits on the clipboard";

    rig.keyboard.modifiersDown = false;
    rig.clock.advance(TextInjector::modifierPollInterval);
    EXPECT_EQ(rig.keyboard.pastes, 1);
    rig.targetPastes();
    ASSERT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->error);
}

TEST(TextInjector, ModifiersHeldTooLongLeaveTheTextForAPasteByHand)
{
    Rig rig;
    rig.keyboard.modifiersDown = true;

    const auto outcome = rig.inject(u"你好"_s, true);
    rig.clock.advance(TextInjector::modifierReleaseLimit - 1ms);
    EXPECT_FALSE(outcome->finished);
    rig.clock.advance(1ms);

    EXPECT_EQ(failureOf(*outcome), Code::cannotPostEvent);
    EXPECT_EQ(rig.keyboard.pastes, 0);
    EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
}

// Whatever was checked before, the keystroke goes only where the target still is in front right before
// it; otherwise the text waits on the clipboard for a paste by hand.
TEST(TextInjector, TargetIsCheckedAgainRightBeforeThePaste)
{
    struct Row
    {
        const char* name;
        std::optional<RunningApplication> frontAtPaste;
        bool pastes;
    };
    const Row rows[] = {
        {"still in front", editor, true},
        {"another of its windows came forward", editorOtherWindow, false},
        {"another application came forward", terminal, false},
        {"nothing in front (the target closed)", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.injector.setTargetApplication(editor);
        rig.front.front = editor;
        rig.pasteboard->contents = earlierCopy;
        rig.keyboard.modifiersDown = true;

        const auto outcome = rig.inject(u"你好"_s, true);
        rig.clock.advance(500ms);
        rig.front.front = row.frontAtPaste;
        rig.keyboard.modifiersDown = false;
        rig.clock.advance(TextInjector::modifierPollInterval);
        if (row.pastes)
            rig.pasteboard->targetFetches();
        rig.clock.advance(TextInjector::restoreLimit);

        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(rig.keyboard.pastes, row.pastes ? 1 : 0);
        if (row.pastes) {
            EXPECT_FALSE(outcome->error);
        } else {
            EXPECT_EQ(failureOf(*outcome), Code::targetUnavailable);
            EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
            EXPECT_EQ(rig.pasteboard->restores, 0);
        }
    }
}

// The caller's own check (an AI reply's chat window) runs right before the keystroke, after every wait;
// what it throws is the failure, and the text stays on the clipboard.
TEST(TextInjector, TheCallersCheckRunsRightBeforeTheKeystroke)
{
    for (const bool stillWanted : {true, false}) {
        SCOPED_TRACE(stillWanted ? "passes" : "fails");
        Rig rig;
        rig.injector.setTargetApplication(editor);
        rig.front.front = editor;
        rig.keyboard.modifiersDown = true;
        bool chatInFront = true;
        int checks = 0;
        const auto outcome = rig.inject(u"好的"_s, false, {}, [&] {
            ++checks;
            if (!chatInFront)
                throw DoverevidError::contextChanged();
        });
        rig.clock.advance(500ms);
        EXPECT_EQ(checks, 0) << "not before the waits";
        chatInFront = stillWanted;
        rig.keyboard.modifiersDown = false;
        rig.clock.advance(TextInjector::modifierPollInterval);
        if (stillWanted)
            rig.targetPastes();

        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(checks, 1);
        EXPECT_EQ(rig.keyboard.pastes, stillWanted ? 1 : 0);
        if (stillWanted) {
            EXPECT_FALSE(outcome->error);
        } else {
            EXPECT_TRUE(errorOf<DoverevidError>(*outcome));
        }
        EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"好的"_s));
    }
}

// The keystroke is the paste key of the program in front, told by its executable and its window's class: terminal
// emulators paste on Ctrl+Shift+V (one under a class of the user's, or one no list knows, too), rxvt-unicode on
// Ctrl+Alt+V, Emacs and termit on Shift+Insert, an editor with a terminal tab on Ctrl+V. gvim gets no key: the text
// stays on the clipboard for a paste by hand, and the earlier contents don't come back over it. A program that pastes
// only the primary selection (xterm under any class) gets no key either, and the text there: the clipboard is left
// alone.
TEST(TextInjector, PastesWithTheKeyOfTheProgramInFront)
{
    struct Row
    {
        const char* name;
        QString windowClass;
        WindowProgram program;
        // Nothing for none: a failure of that code instead.
        std::optional<PasteShortcut> shortcut;
        Code failure = Code::noPasteShortcut;
    };
    const Row rows[] = {
        {"an editor", u"Mousepad"_s, {.executable = u"mousepad"_s}, PasteShortcut::controlV},
        {"GNOME's terminal",
         u"Gnome-terminal"_s,
         {.executable = u"gnome-terminal-server"_s, .holdsPseudoTerminal = true},
         PasteShortcut::controlShiftV},
        {"zutty", u"Zutty"_s, {.executable = u"zutty"_s, .holdsPseudoTerminal = true}, PasteShortcut::controlShiftV},
        {"a terminal under a class of the user's",
         u"Dropdown"_s,
         {.executable = u"sakura"_s, .holdsPseudoTerminal = true},
         PasteShortcut::controlShiftV},
        {"a terminal no list knows",
         u"Newterm"_s,
         {.executable = u"newterm"_s, .holdsPseudoTerminal = true},
         PasteShortcut::controlShiftV},
        {"an editor with a terminal tab",
         u"Geany"_s,
         {.executable = u"geany"_s, .holdsPseudoTerminal = true},
         PasteShortcut::shiftInsertBothSelections},
        {"an editor with a terminal panel",
         u"Gedit"_s,
         {.executable = u"gedit"_s, .holdsPseudoTerminal = true},
         PasteShortcut::shiftInsertBothSelections},
        {"a file manager once its terminal panel was shown",
         u"dolphin"_s,
         {.executable = u"dolphin"_s, .holdsPseudoTerminal = true},
         PasteShortcut::controlShiftInsertBothSelections},
        {"an editor with a terminal panel no key pastes in both",
         u"kate"_s,
         {.executable = u"kate"_s, .holdsPseudoTerminal = true},
         PasteShortcut::controlV},
        {"GNUstep's terminal",
         u"GNUstep"_s,
         {.executable = u"Terminal"_s, .holdsPseudoTerminal = true},
         PasteShortcut::altV},
        {"a Motif debugger's console",
         u"Ddd"_s,
         {.executable = u"ddd"_s, .holdsPseudoTerminal = true},
         PasteShortcut::shiftInsert},
        {"rxvt-unicode",
         u"URxvt"_s,
         {.executable = u"urxvt"_s, .holdsPseudoTerminal = true},
         PasteShortcut::controlAltV},
        {"Emacs", u"Emacs"_s, {.executable = u"emacs-gtk"_s}, PasteShortcut::shiftInsert},
        {"termit", u"Termit"_s, {.executable = u"termit"_s, .holdsPseudoTerminal = true}, PasteShortcut::shiftInsert},
        {"gvim", u"Gvim"_s, {.executable = u"vim.gtk3"_s}, std::nullopt},
        {"a nested X server", u"Xephyr"_s, {.executable = u"Xephyr"_s}, std::nullopt, Code::nestedDisplay},
        {"xterm under a class of the user's",
         u"Foo"_s,
         {.executable = u"xterm"_s, .holdsPseudoTerminal = true},
         std::nullopt,
         Code::selectionOnly},
        {"xterm spelt in lower case, its program unknown", u"xterm"_s, {}, std::nullopt, Code::selectionOnly},
        {"xedit, which takes Latin-1 alone",
         u"Xedit"_s,
         {.executable = u"xedit"_s},
         std::nullopt,
         Code::cannotTakeText},
        {"nedit, which asks for Latin-1 alone",
         u"NEdit"_s,
         {.executable = u"nedit"_s},
         std::nullopt,
         Code::cannotTakeText},
        {"Eterm, which asks the primary selection for Latin-1 alone",
         u"Eterm"_s,
         {.executable = u"Eterm"_s},
         std::nullopt,
         Code::cannotTakeText},
    };
    for (const Row& row : rows) {
        for (const bool restoreClipboard : {false, true}) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(restoreClipboard ? "restoring the clipboard" : "not restoring it");
            Rig rig;
            RunningApplication application = terminal;
            application.bundleIdentifier = row.windowClass;
            rig.front.programs.insert(application.windowID, row.program);
            rig.injector.setTargetApplication(application);
            rig.front.front = application;
            rig.pasteboard->contents = earlierCopy;

            const auto outcome = rig.inject(u"你好"_s, restoreClipboard);
            if (row.shortcut)
                rig.pasteboard->targetFetches();
            rig.clock.advance(TextInjector::restoreLimit + 10s);

            ASSERT_TRUE(outcome->finished);
            if (row.shortcut) {
                EXPECT_FALSE(outcome->error);
                EXPECT_EQ(rig.keyboard.shortcuts, QList<PasteShortcut>{*row.shortcut});
                EXPECT_EQ(rig.pasteboard->contents,
                          restoreClipboard ? earlierCopy : FakePasteboard::textContents(u"你好"_s));
            } else if (row.failure == Code::selectionOnly) {
                EXPECT_EQ(failureOf(*outcome), Code::selectionOnly);
                EXPECT_EQ(rig.keyboard.pastes, 0);
                EXPECT_EQ(rig.pasteboard->selection, u"你好"_s);
                EXPECT_EQ(rig.pasteboard->writes, 0) << "the clipboard is left alone";
                EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
            } else if (row.failure == Code::cannotTakeText) {
                // Neither told to paste by hand there nor to middle-click: nothing it asks for holds the text.
                EXPECT_EQ(failureOf(*outcome), Code::cannotTakeText);
                EXPECT_EQ(rig.keyboard.pastes, 0);
                EXPECT_EQ(rig.pasteboard->selection, std::nullopt);
                EXPECT_EQ(rig.pasteboard->writes, 0) << "the clipboard is left alone";
                EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
            } else {
                EXPECT_EQ(failureOf(*outcome), row.failure);
                EXPECT_EQ(rig.keyboard.pastes, 0);
                EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
                EXPECT_TRUE(rig.injector.copyToClipboard(u"你好"_s));
            }
        }
    }
    for (const std::optional<RunningApplication>& front :
         {std::optional(terminal), std::optional<RunningApplication>()}) {
        SCOPED_TRACE(front ? "no target, a terminal in front" : "no target, nothing in front");
        Rig rig;
        rig.front.programs.insert(terminal.windowID, {.executable = u"kitty"_s, .holdsPseudoTerminal = true});
        rig.front.front = front;
        const auto outcome = rig.inject(u"你好"_s, false);
        rig.targetPastes();
        ASSERT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.keyboard.shortcuts,
                  QList<PasteShortcut>{front ? PasteShortcut::controlShiftV : PasteShortcut::controlV});
    }
}

// A dictation its requests can hold whole goes to a program that asks for Latin-1 alone, as to any other.
TEST(TextInjector, AProgramThatAsksForLatinOneAloneGetsALatinOneDictation)
{
    Rig rig;
    RunningApplication application = editor;
    application.bundleIdentifier = u"NEdit"_s;
    rig.front.programs.insert(application.windowID, {.executable = u"nedit"_s});
    rig.injector.setTargetApplication(application);
    rig.front.front = application;
    const auto outcome = rig.inject(u"Diktat für nedit"_s, false);
    rig.targetPastes();
    ASSERT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(rig.keyboard.shortcuts, QList<PasteShortcut>{PasteShortcut::controlV});
}

// "The clipboard is unchanged" is said only where it still is once a clipboard manager that synchronizes the primary
// selection onto it had time to. Where the manager put the text there, the alert says the earlier clipboard (a
// password here) was replaced; where another copy came, it says nothing of the clipboard.
TEST(TextInjector, ASelectionOnlyPasteSaysWhatBecameOfTheClipboard)
{
    struct Row
    {
        const char* name;
        std::optional<ClipboardSnapshot> copied;
        Code failure;
    };
    const Row rows[] = {
        {"no manager", std::nullopt, Code::selectionOnly},
        {"a manager copies the selection onto the clipboard", FakePasteboard::textContents(u"你好"_s),
         Code::selectionOnlyClipboardSynchronized},
        {"another program copies", FakePasteboard::textContents(u"别的"_s), Code::selectionOnlyClipboardChanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        RunningApplication application = terminal;
        application.bundleIdentifier = u"XTerm"_s;
        rig.front.programs.insert(application.windowID, {.executable = u"xterm"_s, .holdsPseudoTerminal = true});
        rig.injector.setTargetApplication(application);
        rig.front.front = application;
        rig.pasteboard->contents = passwordCopy;

        const auto outcome = rig.inject(u"你好"_s, true);
        ASSERT_EQ(rig.pasteboard->selection, u"你好"_s);
        rig.clock.advance(TextInjector::selectionSyncWait / 2);
        EXPECT_FALSE(outcome->finished) << "the alert waits for a manager's copy";
        if (row.copied)
            rig.pasteboard->userCopies(*row.copied);
        rig.clock.advance(TextInjector::selectionSyncWait);
        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(failureOf(*outcome), row.failure);
        EXPECT_EQ(rig.pasteboard->writes, 0);
        EXPECT_EQ(rig.keyboard.pastes, 0);
    }
}

// A Chromium browser's browser process reads the clipboard as its window gets the paste key, field or not: that
// reading is no paste. Only the page's own reading says the text arrived; without it the dictation stays on the
// clipboard (the earlier contents don't come back over it) and the alert says what may have happened, the browser's
// own address or find bar taking the text with that one reading. A program built on Chromium's content layer without
// that UI starts the same helpers, but reads once, to paste: that reading counts.
TEST(TextInjector, AChromiumProgramsReadingAtItsKeyIsNoPaste)
{
    struct Row
    {
        const char* name;
        bool chromium;
        bool readAtKey;
        bool pageReads;
        std::optional<Code> failure;
    };
    const Row rows[] = {
        {"a field: the browser's reading, then the page's", true, true, true, std::nullopt},
        {"no field: the browser's reading alone", true, true, false, Code::browserReadOnly},
        {"nothing read at all", true, false, false, Code::notTaken},
        {"chromium-shell, helpers and all, reads once", false, false, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.front.programs.insert(editor.windowID, {.executable = row.chromium ? u"chromium"_s : u"chromium-shell"_s,
                                                    .startsChromiumHelpers = true,
                                                    .windowRole = row.chromium ? u"browser"_s : QString()});
        const auto outcome = rig.injectIntoEditor(u"你好"_s);
        ASSERT_EQ(rig.pasteboard->keystrokes, 1);
        EXPECT_EQ(rig.pasteboard->lastKeystrokeReadAtKey, row.chromium);
        if (row.readAtKey)
            rig.pasteboard->targetReadsAtKey();
        if (row.pageReads)
            rig.targetPastes();
        rig.clock.advance(TextInjector::takeLimit + TextInjector::restoreLimit + 10s);
        ASSERT_TRUE(outcome->finished);
        if (row.failure)
            EXPECT_EQ(failureOf(*outcome), row.failure);
        else
            EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.pasteboard->contents, row.failure ? FakePasteboard::textContents(u"你好"_s) : earlierCopy);
    }
}

// Another application that copies while the paste waits (the target stopped, the user's own Ctrl+C) has made the
// user's latest clipboard: nothing is pasted, so neither that copy nor, where it is a password, the password reaches
// the target; it stays on the clipboard, the earlier contents don't come back over it, and the failed paste's text
// isn't copied over it either. A clipboard history's copy of the text stands for it, and is pasted.
TEST(TextInjector, ACopyMadeWhileThePasteWaitsIsNeverPastedNorReplaced)
{
    const ClipboardSnapshot intruder{{{u"text/plain"_s, "INTRUDER"_ba}}};
    struct Row
    {
        const char* name;
        ClipboardSnapshot copied;
        // Made while the target is taking the clipboard in, else while the user still holds a modifier.
        bool duringTakeIn;
    };
    const Row rows[] = {
        {"another program's copy while the target is stopped", intruder, true},
        {"a password manager's copy while the target is stopped", passwordCopy, true},
        {"the user's own copy while a modifier is held", intruder, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.pasteboard->tellsTakenIn = row.duringTakeIn;
        rig.keyboard.modifiersDown = !row.duringTakeIn;
        const auto outcome = rig.injectIntoEditor(u"你好"_s);
        rig.clock.advance(500ms);
        rig.pasteboard->userCopies(row.copied);
        rig.keyboard.modifiersDown = false;
        rig.clock.advance(TextInjector::takeInLimit);

        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(failureOf(*outcome), Code::clipboardChanged);
        EXPECT_EQ(rig.keyboard.pastes, 0);
        rig.clock.advance(30s);
        EXPECT_EQ(rig.pasteboard->contents, row.copied);
        EXPECT_FALSE(rig.injector.copyToClipboard(u"你好"_s));
        EXPECT_EQ(rig.pasteboard->contents, row.copied);
    }

    Rig rig;
    rig.pasteboard->tellsTakenIn = true;
    const auto outcome = rig.injectIntoEditor(u"你好"_s);
    rig.clock.advance(500ms);
    rig.pasteboard->historyTakesOver();
    rig.clock.advance(TextInjector::takeInLimit);
    EXPECT_EQ(rig.keyboard.pastes, 1);
    rig.pasteboard->targetFetches();
    rig.clock.advance(TextInjector::restoreLimit + afterTheRead);
    ASSERT_TRUE(outcome->finished);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
}

// Right before the keystroke, with nothing left to wait for: a clipboard history's exact copy of the text landing
// then is the text, and serves the paste (the key stands for it); another program's copy landing then is never pasted.
TEST(TextInjector, ACopyLandingRightBeforeTheKeystrokeIsPastedOnlyWhereItIsTheText)
{
    for (const bool history : {true, false}) {
        SCOPED_TRACE(history ? "a history's copy of the text" : "another program's copy");
        Rig rig;
        const ClipboardSnapshot intruder{{{u"text/plain"_s, "INTRUDER"_ba}}};
        int checks = 0;
        rig.injector.setTargetApplication(editor);
        rig.front.front = editor;
        rig.pasteboard->contents = earlierCopy;
        const auto outcome = rig.inject(u"你好"_s, true, {}, [&] {
            if (++checks == 1) {
                if (history)
                    rig.pasteboard->historyTakesOver();
                else
                    rig.pasteboard->userCopies(intruder);
            }
        });
        rig.clock.advance(TextInjector::restoreLimit + 10s);

        ASSERT_TRUE(outcome->finished);
        if (history) {
            EXPECT_FALSE(outcome->error) << "the history serves the paste out of sight";
            EXPECT_EQ(rig.keyboard.pastes, 1);
            EXPECT_EQ(checks, 2) << "the front and the caller's check are made again after the look";
        } else {
            EXPECT_EQ(failureOf(*outcome), Code::clipboardChanged);
            EXPECT_EQ(rig.keyboard.pastes, 0);
            EXPECT_EQ(rig.pasteboard->contents, intruder);
        }
    }
}

// The keystroke waits until the target has heard of the new clipboard and had what it asked then answered (a
// terminal drops a paste that comes before), up to a bound for one that is stopped or hung; where that can't be told,
// it goes at once. The target is checked again after the wait.
TEST(TextInjector, TheKeystrokeWaitsForTheTargetToTakeInTheNewClipboard)
{
    struct Row
    {
        const char* name;
        std::optional<std::chrono::milliseconds> takenInAt;
        std::chrono::milliseconds pastedAt;
    };
    const Row rows[] = {
        {"at once", 0ms, TextInjector::takeInPollInterval},
        {"stopped a while", 1500ms, 1500ms + TextInjector::takeInPollInterval},
        {"never", std::nullopt, TextInjector::takeInLimit},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.pasteboard->tellsTakenIn = true;
        const auto outcome = rig.injectIntoEditor(u"你好"_s);
        EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
        if (row.takenInAt) {
            rig.clock.advance(*row.takenInAt);
            rig.pasteboard->targetTakesIn();
        }
        rig.clock.advance(row.pastedAt - row.takenInAt.value_or(0ms) - 1ms);
        EXPECT_EQ(rig.keyboard.pastes, 0);
        rig.clock.advance(1ms);
        EXPECT_EQ(rig.keyboard.pastes, 1);
        rig.pasteboard->targetFetches();
        rig.clock.advance(afterTheRead);
        ASSERT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
    }

    // The user moved to another window meanwhile.
    Rig rig;
    rig.pasteboard->tellsTakenIn = true;
    const auto outcome = rig.injectIntoEditor(u"你好"_s);
    rig.front.front = terminal;
    rig.pasteboard->targetTakesIn();
    rig.clock.advance(TextInjector::takeInPollInterval);
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(failureOf(*outcome), Code::targetUnavailable);
    EXPECT_EQ(rig.keyboard.pastes, 0);
}

// A fetch whose application can't be told (its window says nothing of its process) may be the target's paste:
// ordinary earlier contents come back at the limit rather than never; a password stays away.
TEST(TextInjector, AFetchByNoOneKnownLetsOrdinaryContentsComeBackAtTheLimit)
{
    for (const bool secret : {false, true}) {
        SCOPED_TRACE(secret ? "a copied password" : "ordinary contents");
        Rig rig;
        const auto outcome = rig.injectIntoEditor(u"你好"_s, secret ? passwordCopy : earlierCopy);
        rig.clock.advance(10ms);
        rig.pasteboard->unknownFetches();
        rig.clock.advance(TextInjector::restoreDelay);
        rig.pasteboard->targetHandlesKeystroke();
        rig.clock.advance(TextInjector::restoreLimit - 10ms - TextInjector::restoreDelay - 1ms);
        EXPECT_EQ(rig.pasteboard->restores, 0);
        rig.clock.advance(1ms);
        ASSERT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->error);
        rig.clock.advance(10s);
        EXPECT_EQ(rig.pasteboard->contents, secret ? FakePasteboard::textContents(u"你好"_s) : earlierCopy);
    }
}

// gedit, pluma and geany paste the clipboard on Shift+Insert in their text and the primary selection in their terminal
// panel, where Ctrl+V would write ^V into the shell: the text goes on both, either reading is the paste, and the
// user's primary selection comes back with the clipboard, unless they selected anew meanwhile. A failed paste leaves
// the text on both; a primary selection that won't take it sends no key, which would paste what it holds.
TEST(TextInjector, AnEditorWithATerminalPanelGetsTheTextOnBothSelections)
{
    const RunningApplication gedit{6161, 0xa00001, u"Gedit"_s, u"gedit"_s};
    const QString userSelection = u"用户选中的文字"_s;
    struct Row
    {
        const char* name;
        bool selectionTakesIt;
        bool targetReads;
        bool userSelectsAfterTheKey;
        std::optional<Code> failure;
        std::optional<QString> selectionAfter;
    };
    const Row rows[] = {
        {"its reading comes", true, true, false, std::nullopt, userSelection},
        {"the user selects after the key", true, true, true, std::nullopt, u"新选中的"_s},
        {"nothing reads it", true, false, false, Code::notTaken, u"你好"_s},
        {"the primary selection won't take it", false, true, false, Code::clipboardWriteFailed, userSelection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.front.programs.insert(gedit.windowID, {.executable = u"gedit"_s, .holdsPseudoTerminal = true});
        rig.injector.setTargetApplication(gedit);
        rig.front.front = gedit;
        rig.pasteboard->contents = earlierCopy;
        rig.pasteboard->selection = userSelection;
        rig.pasteboard->selectionWriteSucceeds = row.selectionTakesIt;

        const auto outcome = rig.inject(u"你好"_s, true);
        if (row.selectionTakesIt) {
            ASSERT_EQ(rig.keyboard.shortcuts, QList{PasteShortcut::shiftInsertBothSelections});
            EXPECT_EQ(rig.pasteboard->selection, u"你好"_s);
            EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
        }
        if (row.userSelectsAfterTheKey)
            rig.pasteboard->userSelects(u"新选中的"_s);
        if (row.targetReads)
            rig.targetPastes();
        rig.clock.advance(TextInjector::takeLimit + TextInjector::restoreLimit + 10s);
        ASSERT_TRUE(outcome->finished);
        if (row.failure)
            EXPECT_EQ(failureOf(*outcome), row.failure);
        else
            EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.pasteboard->contents, row.failure ? FakePasteboard::textContents(u"你好"_s) : earlierCopy);
        EXPECT_EQ(rig.pasteboard->selection, row.selectionAfter);
        if (!row.selectionTakesIt) {
            EXPECT_EQ(rig.keyboard.pastes, 0);
        }
    }
}

// An editor with a terminal panel that says what has its focus gets that one's key, and the primary selection is left
// alone: its text gets Ctrl+V, which replaces what the user selected there (GTK's text drops its selection as soon as
// another client claims the primary selection), its panel Ctrl+Shift+V. Where it doesn't say, the text goes on both
// selections for the key that serves both. A program whose key the focus doesn't change is never asked.
TEST(TextInjector, AnEditorThatSaysWhatHasItsFocusGetsThatOnesKey)
{
    const RunningApplication gedit{6161, 0xa00001, u"Gedit"_s, u"gedit"_s};
    const QString userSelection = u"用户选中的文字"_s;
    struct Row
    {
        const char* name;
        RunningApplication target;
        bool holdsPseudoTerminal;
        FocusedWidget focused;
        PasteShortcut shortcut;
        int questions;
        QString selectionAtKey;
    };
    const Row rows[] = {
        {"gedit's text", gedit, true, FocusedWidget::text, PasteShortcut::controlV, 1, userSelection},
        {"gedit's panel", gedit, true, FocusedWidget::terminal, PasteShortcut::controlShiftV, 1, userSelection},
        {"gedit says nothing", gedit, true, FocusedWidget::unknown, PasteShortcut::shiftInsertBothSelections, 1,
         u"你好"_s},
        {"gedit without a panel", gedit, false, FocusedWidget::terminal, PasteShortcut::controlV, 0, userSelection},
        {"another editor", editor, false, FocusedWidget::terminal, PasteShortcut::controlV, 0, userSelection},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.front.programs.insert(gedit.windowID,
                                  {.executable = u"gedit"_s, .holdsPseudoTerminal = row.holdsPseudoTerminal});
        rig.front.focused = row.focused;
        rig.injector.setTargetApplication(row.target);
        rig.front.front = row.target;
        rig.pasteboard->contents = earlierCopy;
        rig.pasteboard->selection = userSelection;

        const auto outcome = rig.inject(u"你好"_s, true);
        ASSERT_EQ(rig.keyboard.shortcuts, QList{row.shortcut});
        EXPECT_EQ(rig.front.focusQuestions, row.questions);
        EXPECT_EQ(rig.pasteboard->selection, row.selectionAtKey);
        EXPECT_EQ(rig.pasteboard->contents, FakePasteboard::textContents(u"你好"_s));
        rig.targetPastes();
        rig.clock.advance(TextInjector::takeLimit + TextInjector::restoreLimit + 10s);
        ASSERT_TRUE(outcome->finished);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
        EXPECT_EQ(rig.pasteboard->selection, userSelection);
    }
}

// The primary selection such an editor's key pastes in its panel must hold the text at the key: where the user selected
// meanwhile, or where the text never went there (no target, and such an editor came forward), no key goes, which
// would paste their selection into the shell.
TEST(TextInjector, AnEditorWithATerminalPanelGetsNoKeyWhereThePrimarySelectionIsNotTheText)
{
    const RunningApplication gedit{6161, 0xa00001, u"Gedit"_s, u"gedit"_s};
    for (const bool withTarget : {true, false}) {
        SCOPED_TRACE(withTarget ? "the user selects while a modifier is held" : "no target, gedit comes forward");
        Rig rig;
        rig.front.programs.insert(gedit.windowID, {.executable = u"gedit"_s, .holdsPseudoTerminal = true});
        rig.pasteboard->contents = earlierCopy;
        rig.pasteboard->selection = u"用户选中的文字"_s;
        rig.keyboard.modifiersDown = true;
        if (withTarget) {
            rig.injector.setTargetApplication(gedit);
            rig.front.front = gedit;
        } else {
            rig.injector.setTargetApplication(std::nullopt);
            rig.front.front = editor;
        }
        const auto outcome = rig.inject(u"你好"_s, true);
        if (withTarget)
            rig.pasteboard->userSelects(u"新选中的"_s);
        else
            rig.front.front = gedit;
        rig.keyboard.modifiersDown = false;
        rig.clock.advance(TextInjector::modifierPollInterval);
        ASSERT_TRUE(outcome->finished);
        EXPECT_EQ(failureOf(*outcome), Code::selectionNotHeld);
        EXPECT_EQ(rig.keyboard.pastes, 0);
        EXPECT_EQ(rig.pasteboard->selection, withTarget ? u"新选中的"_s : u"用户选中的文字"_s);
    }
}

// The user's primary selection comes back when the editor's paste is over whatever became of the clipboard (a copy
// made after the paste stays there), and when the next dictation goes to a program that takes the clipboard alone.
TEST(TextInjector, TheEarlierPrimarySelectionComesBackWhereverTheNextTextGoes)
{
    const RunningApplication gedit{6161, 0xa00001, u"Gedit"_s, u"gedit"_s};
    const ClipboardSnapshot userCopy = FakePasteboard::textContents(u"用户刚复制的"_s);
    for (const bool nextElsewhere : {false, true}) {
        SCOPED_TRACE(nextElsewhere ? "the next dictation goes to a Ctrl+V editor" : "the user copies after the paste");
        Rig rig;
        rig.front.programs.insert(gedit.windowID, {.executable = u"gedit"_s, .holdsPseudoTerminal = true});
        rig.injector.setTargetApplication(gedit);
        rig.front.front = gedit;
        rig.pasteboard->contents = earlierCopy;
        rig.pasteboard->selection = u"用户选中的文字"_s;
        const auto first = rig.inject(u"第一句"_s, true);
        ASSERT_EQ(rig.keyboard.pastes, 1);
        rig.pasteboard->targetFetches();
        rig.clock.advance(10ms);
        std::shared_ptr<TaskOutcome<void>> second;
        if (nextElsewhere) {
            rig.injector.setTargetApplication(editor);
            rig.front.front = editor;
            second = rig.inject(u"第二句"_s, true);
            ASSERT_EQ(rig.keyboard.pastes, 2);
            EXPECT_EQ(rig.pasteboard->selection, u"用户选中的文字"_s) << "right as the second is written";
            rig.clock.advance(10ms);
            rig.pasteboard->targetFetches();
        } else {
            rig.pasteboard->userCopies(userCopy);
        }
        rig.clock.advance(afterTheRead + 10s);
        ASSERT_TRUE(first->finished);
        EXPECT_EQ(rig.pasteboard->contents, nextElsewhere ? earlierCopy : userCopy);
        EXPECT_EQ(rig.pasteboard->selection, u"用户选中的文字"_s);
    }
}

// A second dictation into such an editor while the first's earlier contents are still to come back hands on the
// user's primary selection as it does their clipboard: neither comes back as the first dictation's text.
TEST(TextInjector, ASecondDictationHandsTheEarlierPrimarySelectionOn)
{
    const RunningApplication gedit{6161, 0xa00001, u"Gedit"_s, u"gedit"_s};
    Rig rig;
    rig.front.programs.insert(gedit.windowID, {.executable = u"gedit"_s, .holdsPseudoTerminal = true});
    rig.injector.setTargetApplication(gedit);
    rig.front.front = gedit;
    rig.pasteboard->contents = earlierCopy;
    rig.pasteboard->selection = u"用户选中的文字"_s;
    const auto first = rig.inject(u"第一句"_s, true);
    ASSERT_EQ(rig.keyboard.pastes, 1);
    rig.clock.advance(10ms);
    const auto second = rig.inject(u"第二句"_s, true);
    ASSERT_EQ(rig.keyboard.pastes, 2);
    EXPECT_EQ(rig.pasteboard->selection, u"第二句"_s);
    rig.clock.advance(10ms);
    rig.pasteboard->targetFetches();
    rig.clock.advance(afterTheRead + 10s);
    ASSERT_TRUE(first->finished && second->finished);
    EXPECT_FALSE(second->error);
    EXPECT_EQ(rig.pasteboard->contents, earlierCopy);
    EXPECT_EQ(rig.pasteboard->selection, u"用户选中的文字"_s);
}
