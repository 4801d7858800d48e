/*
 * Checks the text, symbols and menu entries that a RecordingState is turned into. Each test walks
 * a table of eight states and hands each one straight to the StatusMenu functions, which need no
 * store, window or real tray. The tests share titles(), which reduces a menu to its text so that
 * order and count can be compared at once, and itemFor(), which picks out one entry to look at its
 * enabled flag.
 */
#include "app/AppTestSupport.h"

#include "app/entry/StatusMenu.h"

#include <algorithm>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

QStringList titles(const QList<StatusMenu::Item>& items)
{
    QStringList result;
    for (const StatusMenu::Item& item : items)
        result.append(item.title);
    return result;
}

// The item of that action; throws (a test failure, not a crash) when there is none.
StatusMenu::Item itemFor(const QList<StatusMenu::Item>& items, StatusMenu::Action action)
{
    // The first match wins, so an action carried by two entries would be checked on the earlier
    // one.
    const auto found = std::find_if(items.cbegin(), items.cend(),
                                    [action](const StatusMenu::Item& item) { return item.action == action; });
    if (found == items.cend())
        throw std::out_of_range("no item for that action");
    return *found;
}

} // namespace

TEST(StatusMenu, SymbolAndLabelOfEveryState)
{
    struct Row
    {
        RecordingState state;
        QString symbol;
        QString label;
    };
    // A failure's message is its label, while a success shows a fixed text and not the recognised
    // words.
    const Row rows[] = {
        {RecordingState::success(u"你好"_s), u"waveform"_s, u"识别完成"_s},
        {RecordingState::failure(u"录音未生成可用音频。"_s), u"waveform"_s, u"录音未生成可用音频。"_s},
        {RecordingState::idle(), u"waveform"_s, u"就绪"_s},
        {RecordingState::requestingPermission(), u"ellipsis.bubble"_s, u"正在请求麦克风权限…"_s},
        {RecordingState::recording(), u"mic.fill"_s, u"正在录音"_s},
        {RecordingState::recognizing(), u"ellipsis.bubble"_s, u"正在识别"_s},
        {RecordingState::generatingReply(), u"ellipsis.bubble"_s, u"AI 正在生成回复"_s},
        {RecordingState::cancelled(), u"waveform"_s, u"已取消"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(kindName(row.state.kind()));
        EXPECT_EQ(StatusMenu::symbolName(row.state), row.symbol);
        EXPECT_EQ(StatusMenu::statusLabel(row.state), row.label);
        // The tray's first entry repeats the label behind a fixed prefix, so idle must read
        // 语音状态：就绪.
        EXPECT_EQ(StatusMenu::trayItems(row.state).constFirst().title, u"语音状态："_s + row.label);
    }
}

TEST(StatusMenu, TrayItemsFollowTheState)
{
    struct Row
    {
        RecordingState state;
        QString recordTitle;
        // False in the three states that wait for something, where the recording entry stays in
        // the menu but cannot be chosen.
        bool recordEnabled;
        // Unlike the recording entry, the cancel entry is left out when there is nothing to
        // cancel, so the menu's length changes with the state.
        bool cancelPresent;
    };
    const Row rows[] = {
        {RecordingState::success(u"你好"_s), u"开始录音"_s, true, false},
        {RecordingState::failure(u"网络不可用"_s), u"开始录音"_s, true, false},
        {RecordingState::idle(), u"开始录音"_s, true, false},
        {RecordingState::requestingPermission(), u"开始录音"_s, false, true},
        {RecordingState::recording(), u"停止并识别"_s, true, true},
        {RecordingState::recognizing(), u"开始录音"_s, false, true},
        {RecordingState::generatingReply(), u"开始录音"_s, false, true},
        {RecordingState::cancelled(), u"开始录音"_s, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(kindName(row.state.kind()));
        const QList<StatusMenu::Item> items = StatusMenu::trayItems(row.state);

        // Two entries have an empty title and count like the others: idle gives six titles,
        // recording seven, with the cancel entry before the last.
        QStringList expected{u"语音状态："_s + StatusMenu::statusLabel(row.state), QString(), u"显示主窗口"_s,
                             QString(), row.recordTitle};
        if (row.cancelPresent)
            expected.append(u"取消"_s);
        expected.append(u"退出声笺"_s);
        EXPECT_EQ(titles(items), expected);

        EXPECT_EQ(itemFor(items, StatusMenu::Action::toggleRecording).enabled, row.recordEnabled);
        EXPECT_TRUE(itemFor(items, StatusMenu::Action::showMainWindow).enabled);
        EXPECT_TRUE(itemFor(items, StatusMenu::Action::quit).enabled);
        // Needs the guard: itemFor() throws for a menu without the cancel entry, which would fail
        // the four rows that expect none.
        if (row.cancelPresent) {
            EXPECT_TRUE(itemFor(items, StatusMenu::Action::cancel).enabled);
        }
    }
}

TEST(StatusMenu, VoiceInputItemsEnabledByState)
{
    struct Row
    {
        RecordingState state;
        bool start;
        bool stop;
        bool cancel;
    };
    const Row rows[] = {
        {RecordingState::success(u"你好"_s), true, false, false},
        {RecordingState::failure(u"网络不可用"_s), true, false, false},
        {RecordingState::idle(), true, false, false},
        {RecordingState::requestingPermission(), false, false, true},
        {RecordingState::recording(), false, true, true},
        {RecordingState::recognizing(), false, false, true},
        {RecordingState::generatingReply(), false, false, true},
        {RecordingState::cancelled(), true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(kindName(row.state.kind()));
        // Here the three entries stay in place whatever the state and just their flags differ, so
        // whole items are compared; recording expects false, true, true.
        const QList<StatusMenu::Item> expected{
            {u"开始录音"_s, StatusMenu::Action::startRecording, row.start},
            {u"停止并识别"_s, StatusMenu::Action::stopRecording, row.stop},
            {u"取消录音"_s, StatusMenu::Action::cancel, row.cancel},
        };
        EXPECT_EQ(StatusMenu::voiceInputItems(row.state), expected);
    }
}
