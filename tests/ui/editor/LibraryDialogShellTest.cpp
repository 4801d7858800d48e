// The library editor's dialogs in the main window: where the owner and the layer lie among the window's
// layers, and how they share the keyboard with the account dialogs and the menu.

#include "../shell/ShellTestSupport.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "ui/editor/LibraryDialogLayer.h"
#include "ui/editor/LibraryDialogSurface.h"
#include "ui/editor/LibraryModalOwner.h"
#include "ui/shell/AccountCard.h"
#include "ui/shell/AccountMenu.h"
#include "ui/shell/Sidebar.h"

using namespace Qt::Literals::StringLiterals;

namespace {

void showLibraryDialog(AppStore& store, const QString& kind)
{
    LibraryDialog dialog;
    dialog.id = QUuid::createUuid();
    dialog.kind = kind;
    dialog.owner = store.library()->owner();
    dialog.epoch = store.library()->generation();
    dialog.role = store.libraryWorkspace()->role().id;
    store.libraryWorkspace()->setDialog(dialog);
    QCoreApplication::processEvents();
}

} // namespace

TEST(LibraryDialogsInTheWindow, LieBetweenTheColumnsAndTheAccountDialogAndDisableTheColumns)
{
    StoreHarness harness;
    ShellRig rig(harness);
    rig.signIn();
    LibraryModalOwner* owner = rig.view.libraryModalOwner();
    LibraryDialogLayer* layer = rig.view.libraryDialogLayer();
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(owner->content()->objectName(), u"columns"_s);
    EXPECT_TRUE(owner->content()->isAncestorOf(rig.view.sidebar()));
    EXPECT_EQ(owner->geometry(), rig.view.rect());
    EXPECT_FALSE(layer->isVisible());

    showLibraryDialog(rig.store, u"delete"_s);
    ASSERT_NE(layer->surface(), nullptr);
    EXPECT_EQ(layer->geometry(), rig.view.rect());
    EXPECT_FALSE(rig.view.sidebar()->isEnabled());
    EXPECT_FALSE(rig.view.page()->isEnabled());
    EXPECT_TRUE(layer->surface()->isAncestorOf(QApplication::focusWidget()));

    // An account dialog comes over it and has the keyboard: Escape is the account dialog's first.
    rig.store.setShowingHelp(true);
    ASSERT_NE(rig.view.accountDialog(), nullptr);
    const QObjectList& layers = rig.view.children();
    EXPECT_LT(layers.indexOf(owner), layers.indexOf(layer));
    EXPECT_LT(layers.indexOf(layer), layers.indexOf(rig.view.accountDialog()));
    ShellRig::press(Qt::Key_Escape);
    EXPECT_FALSE(rig.store.showingHelp());
    EXPECT_TRUE(rig.store.libraryWorkspace()->dialog().has_value());
    ShellRig::flushDeletes();
    QCoreApplication::processEvents();

    // Then the library dialog's.
    layer->surface()->takeFocus();
    ShellRig::press(Qt::Key_Escape);
    EXPECT_FALSE(rig.store.libraryWorkspace()->dialog().has_value());
    EXPECT_TRUE(rig.view.sidebar()->isEnabled());
    EXPECT_FALSE(layer->isVisible());
}
