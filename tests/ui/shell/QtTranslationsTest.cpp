// Qt's own texts in a Chinese session (LANG=zh_CN.UTF-8): the text fields' context menu and Qt's file dialog,
// with a picture of each in build/screenshots.

#include "ui/shell/QtTranslations.h"

#include "support/TestSupport.h"
#include "support/WidgetAudit.h"
#include "ui/design/TWStyle.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

bool holdsChinese(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// As the application starts: Qt's translation for the session's language, then the style, before any widget.
class QtTranslationsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(QLocale::system().name(), u"zh_CN"_s) << "the test runs in a Chinese session";
        ASSERT_TRUE(QtTranslations::install(*qApp));
        TWStyle::install();
    }
    void TearDown() override
    {
        // The translator is the application's child: the next test starts without it.
        for (QTranslator* translator : qApp->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly)) {
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
};

} // namespace

TEST_F(QtTranslationsTest, TheTextFieldsContextMenuIsChinese)
{
    QWidget window;
    auto* field = new QLineEdit(u"声笺"_s, &window);
    field->selectAll();
    window.resize(320, 80);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.isVisible(); }));

    std::unique_ptr<QMenu> menu(field->createStandardContextMenu());
    const QList<QAction*> actions = menu->actions();
    ASSERT_FALSE(actions.isEmpty());
    EXPECT_NE(actions.constFirst()->text(), u"&Undo"_s);
    for (QAction* action : actions) {
        if (!action->isSeparator()) {
            EXPECT_TRUE(holdsChinese(action->text())) << action->text().toStdString();
        }
    }
    menu->popup(field->mapToGlobal(QPoint(10, 10)));
    ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
    EXPECT_FALSE(WidgetAudit::saveScreenshot(*menu, u"qt-translations-context-menu"_s).isEmpty());
}

TEST_F(QtTranslationsTest, QtsFileDialogIsChinese)
{
    // Qt's own dialog, as the application opens it.
    QFileDialog dialog(nullptr, u"导入词库"_s, QDir::homePath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.resize(720, 480);
    dialog.show();
    ASSERT_TRUE(waitUntil([&] { return dialog.isVisible(); }));

    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_FALSE(buttons->buttons().isEmpty());
    for (QAbstractButton* button : buttons->buttons())
        EXPECT_TRUE(holdsChinese(button->text())) << button->text().toStdString();
    EXPECT_TRUE(holdsChinese(dialog.labelText(QFileDialog::FileName)))
        << dialog.labelText(QFileDialog::FileName).toStdString();
    EXPECT_FALSE(WidgetAudit::saveScreenshot(dialog, u"qt-translations-file-dialog"_s).isEmpty());
}
