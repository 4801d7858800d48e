#pragma once

#include "ui/pages/roles/AccountRolesWorkspace.h"
#include "ui/pages/roles/RolesDocumentRow.h"
#include "ui/pages/roles/RolesEditorPane.h"
#include "ui/pages/roles/RolesNavigationList.h"

#include "app/library/WorkspaceRig.h"
#include "support/TestSupport.h"
#include "ui/design/TWStyle.h"
#include "ui/editor/LibraryMarkdownView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QTest>

#include <memory>

// The roles page's content over the editor workspace's rig (the real library and system content controllers, an
// in-memory cache, a manual clock), in a window laid out as the main window lays out a page.
namespace RolesPageTest {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// The width of the main window's sidebar, left of the page area.
constexpr int sidebarWidth = 194;

// Lets queued redraws and handlers, and the checks they start, run.
inline void settle()
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::processEvents();
        SystemContentRig::settle();
    }
}

struct Rig : WorkspaceRig::Rig
{
    std::unique_ptr<QWidget> window;
    QPointer<AccountRolesWorkspace> page;

    explicit Rig(bool ready = true, QSize size = {1000, 680}, UsageStatistics statistics = {})
        : WorkspaceRig::Rig((TWStyle::install(), ready))
    {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addSpacing(sidebarWidth);
        page = new AccountRolesWorkspace(&library, &system, &model, statistics, window.get());
        row->addWidget(page);
        window->resize(size);
    }
    ~Rig() { window.reset(); }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void show()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        settle();
    }

    RolesEditorPane& pane() const { return *page->editor(); }

    RolesDocumentRow* row(const QString& title) const
    {
        for (RolesDocumentRow* row : page->navigation()->documentRows()) {
            if (row->row().title == title)
                return row;
        }
        ADD_FAILURE() << "no row " << title.toStdString();
        return nullptr;
    }

    void click(QAbstractButton* button) const
    {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        settle();
    }

    void openRow(const QString& title) const
    {
        RolesDocumentRow* found = row(title);
        ASSERT_NE(found, nullptr);
        click(found->openButton());
    }

    // What the picker's popup does: shows the chosen entry, then reports it.
    void pick(const QString& id) const
    {
        QComboBox* picker = page->rolePicker();
        const int index = picker->findData(id);
        ASSERT_GE(index, 0) << id.toStdString();
        picker->setCurrentIndex(index);
        Q_EMIT picker->activated(index);
        settle();
    }

    // Types at the end of the editor's text as the user would.
    void type(const QString& keys) const
    {
        LibraryMarkdownView* editor = pane().editor();
        editor->setFocus();
        QTextCursor end = editor->textCursor();
        end.movePosition(QTextCursor::End);
        editor->setTextCursor(end);
        // Key by key, as text: QTest's key clicks know ASCII only.
        for (const QChar key : keys) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(key));
            QApplication::sendEvent(editor, &press);
            QApplication::sendEvent(editor, &release);
        }
        settle();
    }

    // The library keeps `local` for `key` as a change of this computer's, and the service then holds `server`: a
    // conflict.
    void conflict(const QString& key, const QString& local, const QString& server)
    {
        localChange([&](LibraryState& state) { state.set(key, LibraryFixtures::json(local), false); });
        serverChange(key, server);
    }

    QString pickedRole() const { return page->rolePicker()->currentData().toString(); }
};

} // namespace RolesPageTest
