// The document import's file dialog: one existing file of the three kinds, extensions in any case, the chosen
// path or nothing handed back once.

#include "ui/editor/LibraryImportPicker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the picker through the real QFileDialog it opens under the window. openDialog finds that
// dialog, or null if there is none, which is why each caller asserts on it. One test reads the
// dialog's settings and tries names against its filter; the other ends the dialog both ways and
// looks at what the callback received.
QFileDialog* openDialog(QWidget& window)
{
    // Opened at once; the loop only lets it settle.
    QCoreApplication::processEvents();
    return window.findChild<QFileDialog*>();
}

// Only the first name filter is read, and matching is case-sensitive, so "笔记.MD" passes only if
// the filter's own patterns cover capitals.
bool offered(const QFileDialog& dialog, const QString& name)
{
    const QString filter = dialog.nameFilters().value(0);
    // Keeps what stands between the brackets: "Name (*.a *.b)" becomes "*.a *.b".
    const QString patterns = filter.mid(filter.indexOf(u'(') + 1).chopped(1);
    for (const QString& pattern : patterns.split(u' ', Qt::SkipEmptyParts)) {
        // The converted wildcard is anchored at both ends, so a pattern "*.md" does not match
        // "notes.md.bak", nor "md", which has no dot.
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern)).match(name).hasMatch())
            return true;
    }
    return false;
}

} // namespace

TEST(LibraryImportPickerTest, OffersTheThreeKindsInAnyCase)
{
    QWidget window;
    LibraryImportPicker picker(&window);
    picker.pick([](std::optional<QString>) {});
    QFileDialog* dialog = openDialog(window);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    const struct
    {
        QString name;
        bool offered;
    } rows[] = {
        {u"笔记.md"_s, true},   {u"笔记.MD"_s, true},       {u"notes.Txt"_s, true}, {u"报告[1].DOCX"_s, true},
        {u"报告.doc"_s, false}, {u"notes.md.bak"_s, false}, {u"md"_s, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(offered(*dialog, row.name), row.offered) << row.name.toStdString();
    dialog->reject();
}

TEST(LibraryImportPickerTest, HandsBackTheChosenPathOrNothingOnce)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(u"资料.MD"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // Each turn has its own window, picker and counter, so an answer from the first cannot be
    // counted in the second.
    for (const bool accept : {true, false}) {
        QWidget window;
        LibraryImportPicker picker(&window);
        int calls = 0;
        std::optional<QString> chosen;
        picker.pick([&](std::optional<QString> answer) {
            ++calls;
            chosen = answer;
        });
        QFileDialog* dialog = openDialog(window);
        ASSERT_NE(dialog, nullptr);
        if (accept) {
            dialog->setDirectory(folder.path());
            // As a user types the name.
            auto* name = dialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
            // This child belongs to Qt's own widget dialog; with a platform's native dialog the
            // test would stop here.
            ASSERT_NE(name, nullptr);
            // Only the bare name is typed. The dialog resolves it against the directory set above,
            // which must give the full path expected below.
            name->setText(QFileInfo(path).fileName());
            // As the dialog's own accept ends once it has checked the chosen file.
            static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
        } else {
            dialog->reject();
        }
        // Runs whatever is still queued while the captured variables are alive, so a late or
        // second answer would be counted too.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(chosen, accept ? std::optional<QString>(path) : std::nullopt);
    }
}
