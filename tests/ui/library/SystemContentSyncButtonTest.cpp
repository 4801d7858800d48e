/*
 * Drives two sync buttons on one controller, with scripted answers in place of a real source.
 * Batch 12 is stored first, a press then brings batch 13, and a second press finds nothing newer.
 * The busy text and the disabled state belong to the shared controller and show on both buttons,
 * while the result alert belongs to the button that was pressed.
 */
#include "ui/library/SystemContentSyncButton.h"

#include "app/library/SystemContentController.h"
#include "ui/editor/LibraryButtonStyle.h"

#include "app/library/SystemContentRig.h"

#include <QMessageBox>

using namespace SystemContentRig;

TEST(SystemContentSyncButton, BothButtonsFollowTheSynchronisationAndOnlyThePressedOneReports)
{
    Rig rig;
    rig.store(u"current.json"_s, release(12).encode());
    // The empty answer is used up before any press, which leaves batch 13 for the first click.
    rig.answers = {std::optional<SystemContentBatch>(), std::optional(release(13))};
    SystemContentController controller(rig.make(), package());
    // The opening exchange must be over before the click, or the click could meet the wrong
    // answer.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(rig.path(u"schedule.json"_s)); }));
    settle();
    SystemContentSyncButton pressed(&controller);
    SystemContentSyncButton other(&controller);
    EXPECT_EQ(pressed.text(), u"立即同步资料"_s);
    EXPECT_TRUE(pressed.isEnabled());
    EXPECT_EQ(pressed.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    // The library's outlined button.
    const auto* style = qobject_cast<const LibraryButtonStyle*>(pressed.style());
    ASSERT_NE(style, nullptr);
    EXPECT_FALSE(style->primary());
    EXPECT_FALSE(style->compact());

    // The gate has to be in place before the click: it holds the answer back so that the busy
    // state can be observed.
    rig.gate = std::make_shared<Gate>();
    pressed.click();
    for (const SystemContentSyncButton* button : {&pressed, &other}) {
        EXPECT_EQ(button->text(), u"同步中…"_s);
        EXPECT_FALSE(button->isEnabled());
    }
    // Disabled, so a second press goes nowhere.
    other.click();
    rig.gate->release();
    ASSERT_TRUE(waitUntil([&] { return pressed.resultAlert() != nullptr; }));
    QMessageBox* alert = pressed.resultAlert();
    EXPECT_EQ(alert->windowTitle(), u"资料同步"_s);
    EXPECT_EQ(alert->text(), u"资料同步成功（第13批）。"_s);
    ASSERT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(alert->buttons().front()->text(), u"好"_s);
    EXPECT_EQ(alert->buttonRole(alert->buttons().front()), QMessageBox::RejectRole);
    EXPECT_EQ(other.resultAlert(), nullptr);
    // One request came before the press and one from it; a click let through on the other button
    // would make three.
    EXPECT_EQ(rig.asked.size(), 2);
    for (const SystemContentSyncButton* button : {&pressed, &other}) {
        EXPECT_EQ(button->text(), u"立即同步资料"_s);
        EXPECT_TRUE(button->isEnabled());
    }

    // Each completed press shows its own result.
    alert->buttons().front()->click();
    // The old alert must be gone first, or the next wait would succeed at once on it.
    ASSERT_TRUE(waitUntil([&] { return pressed.resultAlert() == nullptr; }));
    rig.answers.push_back(std::optional<SystemContentBatch>());
    pressed.click();
    ASSERT_TRUE(waitUntil([&] { return pressed.resultAlert() != nullptr; }));
    EXPECT_EQ(pressed.resultAlert()->text(), u"资料已是最新（第13批）。"_s);
}
