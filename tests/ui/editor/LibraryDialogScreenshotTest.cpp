// Each kind of library dialog under an X server, over a window like the editor's, with awkward texts: a
// screenshot per kind in build/screenshots, the card inside the window and clear of its edges, its layout clean.

#include "app/library/WorkspaceRig.h"

#include "ui/design/TWStyle.h"
#include "ui/editor/LibraryDialogLayer.h"
#include "ui/editor/LibraryDialogSurface.h"
#include "ui/editor/LibraryModalOwner.h"
#include "ui/editor/LibraryRoleManager.h"

#include "support/WidgetAudit.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace WorkspaceRig;

namespace {

// Opens the dialog kinds one after another in one window and, for each, saves a screenshot, audits
// the widgets and measures the card. One Rig serves all the rows: the content is seeded first,
// then each row shows its dialog through the model, prepares it and closes it, leaving the role as
// the next row expects it. The strings here are the awkward input. The markup's quotes carry a
// backslash in the string itself, because it is pasted into JSON text below, where a bare quote
// would end the JSON string.
const QString markup = u"<b>x</b><img src=\\\"/etc/hostname\\\">"_s;
// Seven characters four times make 28, the emoji's two UTF-16 units end at 30, and the space and
// the Arabic word bring it to 36. So left(30) cuts just after the emoji, not inside its pair, and
// left(40) keeps it all.
const QString awkward = u"很长很长的标题"_s.repeated(4) + u"😀 مرحبا"_s;

} // namespace

TEST(LibraryDialogScreens, EachKindOfDialog)
{
    Rig rig;
    TWStyle::install();
    // A custom role with an awkward name, a backup holding markup, a document with a long title.
    rig.library.createRole(awkward.left(30), u"none"_s);
    rig.library.selectRole(kRole);
    rig.localChange([](LibraryState& state) {
        // In the raw string \n stays two characters, which JSON reads as a line break.
        state.set(
            kProfileKey,
            json(
                uR"({"title":"角色档案","kind":"personal","content":"档案正文\n第二行","backup":{"title":"角色档案","kind":"personal","content":"# 备份\n%1\n"}})"_s
                    .arg(markup + u"很长的一行备份正文，"_s.repeated(20))),
            false);
        state.set(kFirstUserKey, json(document(awkward.left(40), u"正文"_s, u"phrases"_s)), false);
    });
    QWidget window;
    window.setObjectName(u"window"_s);
    auto* page = new QLabel(u"页面内容"_s);
    auto* owner = new LibraryModalOwner(&rig.model, page, &window);
    // Made after the owner, the layer is the later sibling and so lies above it.
    auto* layer = new LibraryDialogLayer(&rig.model, &window);
    window.resize(1200, 750);
    owner->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    rig.showPage();

    struct Row
    {
        const char* kind;
        std::optional<QString> key;
        std::function<void(LibraryDialogSurface&)> prepare;
    };
    // The steps bring up the fuller states: "a/b" is refused as a role name and raises the error
    // line, and one press on confirm arms template and backup, which shows their warning.
    const Row rows[] = {
        {"create", std::nullopt, [](LibraryDialogSurface& s) { s.chips().back()->click(); }},
        {"rename", kFirstUserKey, {}},
        // A stale confirmation: the error line shows.
        {"delete", kFirstUserKey,
         [&rig](LibraryDialogSurface& s) {
             // The dialog keeps the role it was opened under, so the confirmation is refused and
             // the document stays.
             rig.library.selectRole(u"personal-daily"_s);
             s.confirmButton()->click();
         }},
        {"roles", std::nullopt,
         [](LibraryDialogSurface& s) {
             s.addRoleButton()->click();
             s.roleManager()->addField()->setText(u"a/b"_s);
             s.roleManager()->addButton()->click();
         }},
        {"template", std::nullopt, [](LibraryDialogSurface& s) { s.confirmButton()->click(); }},
        {"backup", std::nullopt, [](LibraryDialogSurface& s) { s.confirmButton()->click(); }},
        {"remote", kFirstUserKey, {}},
    };
    for (const Row& row : rows) {
        const QString kind = QString::fromLatin1(row.kind);
        SCOPED_TRACE(row.kind);
        if (kind == u"remote") {
            // A local change the service's newer version conflicts with.
            rig.localChange([](LibraryState& state) {
                state.set(kFirstUserKey, json(document(u"第一份"_s, u"本机正文"_s, u"phrases"_s)), false);
            });
            rig.serverChange(kFirstUserKey,
                             document(u"第一份"_s, u"账号版本的正文，"_s.repeated(40) + markup, u"phrases"_s));
        }
        rig.model.show(kind, row.key);
        ASSERT_TRUE(rig.model.dialog().has_value()) << rig.model.error().value_or(QString()).toStdString();
        QCoreApplication::processEvents();
        LibraryDialogSurface* surface = layer->surface();
        ASSERT_NE(surface, nullptr);
        // Rows without a step hold an empty function, and calling that would throw.
        if (row.prepare)
            row.prepare(*surface);
        // Handling one layout request can post another, so a single pass might catch the card half
        // laid out.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        EXPECT_FALSE(WidgetAudit::saveScreenshot(window, u"library-dialog-"_s + kind).isEmpty());
        const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(window);
        EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();

        const QRect card = surface->geometry();
        EXPECT_EQ(card.width(), LibraryDialogSurface::cardWidth(kind));
        EXPECT_TRUE(window.rect().adjusted(24, 24, -24, -24).contains(card));
        EXPECT_EQ(card.x() + card.width() / 2, window.width() / 2);
        // An odd height cannot be centred exactly: 333 in 750 starts at 208, and 208 + 166 is 374,
        // not 375.
        EXPECT_LE(std::abs(card.y() + card.height() / 2 - window.height() / 2), 1);
        EXPECT_GE(card.height(), surface->heightForWidth(card.width())) << "nothing squeezed";
        rig.model.setDialog(std::nullopt);
        if (kind == u"delete")
            rig.library.selectRole(kRole);
        // The role may just have been switched back; the model has to catch up before the next
        // show().
        rig.model.reconcile();
        QCoreApplication::processEvents();
    }
}
