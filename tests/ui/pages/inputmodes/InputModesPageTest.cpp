// The input-modes page on the real store: the card of the stored mode is selected, and a click on a card stores its
// mode (again, when it is the selected one).

#include "ui/pages/inputmodes/InputModesPage.h"

#include "ui/pages/inputmodes/InputModeCard.h"

#include "app/store/StoreHarness.h"
#include "ui/design/DesignTestSupport.h"
#include "ui/design/SymbolLabel.h"
#include "ui/pages/FileWriteCounter.h"

#include "platform/storage/AppDirectories.h"

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs the input-modes page against a started store and compares the cards with the settings in
// memory and on disk. Each test makes a rig, calls open() with the mode to be stored, and then
// clicks, types or changes the settings. open() has to come before card(), because the page does
// not exist until then. The checks go both ways: a card that is pressed writes the setting, and a
// setting changed elsewhere moves the selection.
struct Rig
{
    StoreHarness harness;
    // A reference to what the harness started, so the harness has to be declared above it: members
    // are initialised in that order.
    AppStore& store;
    std::unique_ptr<InputModesPage> page;

    Rig() : store(harness.start()) {}

    // Stores the mode before building the page, so the page has to pick up its selection from the
    // store. The window is made active because keyboard focus needs an active window.
    InputModesPage& open(InputMode mode)
    {
        AppSettings settings = store.settings();
        settings.inputMode = mode;
        // Other fields away from their defaults, to see that a click keeps them.
        settings.silentLaunch = true;
        settings.autoUpdateEnabled = false;
        store.setSettings(settings);
        DesignTest::installStyle();
        page = std::make_unique<InputModesPage>(store);
        page->resize(1000, 680);
        page->show();
        page->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(page.get()));
        return *page;
    }
    InputModeCard* card(InputMode mode) const
    {
        return mode == InputMode::direct ? page->directCard() : page->lightFormattingCard();
    }
};

InputMode other(InputMode mode)
{
    return mode == InputMode::direct ? InputMode::lightFormatting : InputMode::direct;
}

} // namespace

// Runs once with each mode stored, so both cards are seen selected and unselected. Mark, colour,
// checked state and outline all have to agree.
TEST(InputModesPage, TheCardOfTheStoredModeIsSelected)
{
    for (const InputMode stored : {InputMode::direct, InputMode::lightFormatting}) {
        SCOPED_TRACE(rawValue(stored).toStdString());
        Rig rig;
        InputModesPage& page = rig.open(stored);
        EXPECT_EQ(page.directCard()->titleLabel()->text(), u"原话声笺"_s);
        EXPECT_EQ(page.directCard()->detailLabel()->text(), u"保留原文表达，仅修正词库中的明确识别错误。"_s);
        EXPECT_EQ(page.directCard()->symbolLabel()->symbol(), u"waveform"_s);
        EXPECT_EQ(page.lightFormattingCard()->titleLabel()->text(), u"轻度整理格式"_s);
        EXPECT_EQ(page.lightFormattingCard()->detailLabel()->text(),
                  u"做本地基础整理，清理多余空格、换行与末尾标点。"_s);
        EXPECT_EQ(page.lightFormattingCard()->symbolLabel()->symbol(), u"wand.and.stars"_s);
        for (const InputMode mode : {InputMode::direct, InputMode::lightFormatting}) {
            InputModeCard* card = rig.card(mode);
            // Exactly one card matches the stored mode, so this also checks that the other one is
            // not selected.
            const bool selected = mode == stored;
            EXPECT_EQ(card->isSelected(), selected);
            EXPECT_EQ(card->isChecked(), selected);
            EXPECT_EQ(card->mark()->symbol(), selected ? u"checkmark.circle.fill"_s : u"circle"_s);
            EXPECT_EQ(card->mark()->color(), selected ? TWTokens::brandBlue : TWTokens::divider);
            EXPECT_EQ(card->accessibleName(), card->titleLabel()->text());
            // At least 150 px of content inside the 20 px padding, though the texts need less.
            EXPECT_GE(card->height(), 150 + 2 * 20);
        }
        // The outline: 2 px of the brand blue around the selected card, 1 px of the divider colour around the other.
        for (const InputMode mode : {InputMode::direct, InputMode::lightFormatting}) {
            InputModeCard* card = rig.card(mode);
            const QImage picture = DesignTest::picture(*card);
            // Half way down the left side, away from the corners. Columns 0 and 1 are enough to
            // tell the outlines apart: 2 px of blue fills both, while 1 px of divider leaves the
            // surface colour in column 1.
            const int y = picture.height() / 2;
            const QColor edge = picture.pixelColor(0, y);
            const QColor inner = picture.pixelColor(1, y);
            if (mode == stored) {
                EXPECT_TRUE(DesignTest::near(edge, TWTokens::brandBlue, 30));
                EXPECT_TRUE(DesignTest::near(inner, TWTokens::brandBlue, 30));
            } else {
                EXPECT_TRUE(DesignTest::near(edge, TWTokens::divider, 30));
                EXPECT_TRUE(DesignTest::near(inner, TWTokens::surface, 4));
            }
        }
    }
}

TEST(InputModesPage, AClickAnywhereOnACardStoresItsMode)
{
    struct Row
    {
        const char* name;
        InputMode stored;
        InputMode clicked;
        // Worked out from the card after it has been laid out, in the card's own coordinates,
        // which mouseClick() expects.
        std::function<QPoint(InputModeCard&)> where;
    };
    const Row rows[] = {
        {"the other card's title", InputMode::lightFormatting, InputMode::direct,
         [](InputModeCard& card) { return card.titleLabel()->geometry().center(); }},
        {"the other card's detail", InputMode::direct, InputMode::lightFormatting,
         [](InputModeCard& card) { return card.detailLabel()->geometry().center(); }},
        {"the other card's tile", InputMode::direct, InputMode::lightFormatting,
         [](InputModeCard& card) { return card.symbolLabel()->geometry().center(); }},
        {"the other card's empty corner", InputMode::lightFormatting, InputMode::direct,
         [](InputModeCard& card) { return QPoint(card.width() - 8, card.height() - 8); }},
        {"the selected card", InputMode::direct, InputMode::direct,
         [](InputModeCard& card) { return card.rect().center(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        rig.open(row.stored);
        const AppSettings before = rig.store.settings();
        // The spy and the write counter are created after open(), so the save that open() makes is
        // not counted.
        QSignalSpy changed(&rig.store, &AppStore::settingsChanged);
        FileWriteCounter writes(AppDirectories::applicationSupport());

        InputModeCard& card = *rig.card(row.clicked);
        QTest::mouseClick(&card, Qt::LeftButton, {}, row.where(card));

        AppSettings expected = before;
        // Only the mode may change. The two fields that open() moved away from their defaults
        // would show a click that stored fresh settings instead of the current ones.
        expected.inputMode = row.clicked;
        EXPECT_EQ(rig.store.settings(), expected);
        // Read back from the file right after the click, so the save must not be put off to a
        // later turn.
        EXPECT_EQ(SupportFiles::readSettings(), expected);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(writes.writes(u"settings.json"_s), 1) << "saved once, even when nothing changed";
        EXPECT_TRUE(card.isSelected());
        EXPECT_FALSE(rig.card(other(row.clicked))->isSelected());
    }
}

// Changes the mode through the store, with no click. The one write counted is this test's own
// setSettings(); a card that stored its mode on being selected would make it two.
TEST(InputModesPage, TheCardsFollowTheSettingFromElsewhere)
{
    Rig rig;
    InputModesPage& page = rig.open(InputMode::direct);
    FileWriteCounter writes(AppDirectories::applicationSupport());
    AppSettings settings = rig.store.settings();
    settings.inputMode = InputMode::lightFormatting;
    rig.store.setSettings(settings);
    EXPECT_FALSE(page.directCard()->isSelected());
    EXPECT_TRUE(page.lightFormattingCard()->isSelected());
    EXPECT_EQ(writes.writes(u"settings.json"_s), 1) << "the page writes nothing of its own";
}

// Starts with the other mode stored, so that Space on the direct card makes a visible change and
// Return on the second card changes it back.
TEST(InputModesPage, TheKeyboardReachesAndPressesEachCard)
{
    Rig rig;
    InputModesPage& page = rig.open(InputMode::lightFormatting);
    page.directCard()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), page.directCard());
    QTest::keyClick(page.directCard(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page.lightFormattingCard());

    // The key goes straight to the named card although Tab has just moved the focus to the other
    // one, so this checks the key handling and not the focus order.
    QTest::keyClick(page.directCard(), Qt::Key_Space);
    EXPECT_EQ(rig.store.settings().inputMode, InputMode::direct);
    QTest::keyClick(page.lightFormattingCard(), Qt::Key_Return);
    EXPECT_EQ(rig.store.settings().inputMode, InputMode::lightFormatting);
    EXPECT_TRUE(page.lightFormattingCard()->isSelected());
}
