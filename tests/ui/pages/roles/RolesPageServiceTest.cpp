// The roles page in the main window of a store wired as in the application, signed in against the stand-in over
// TLS: typing into the profile sends one upload after the pause, and picking another role stores the choice on the
// service and opens that role's profile.

#include "ui/pages/roles/AccountRolesWorkspace.h"
#include "ui/pages/roles/RolesEditorPane.h"
#include "ui/pages/roles/RolesPage.h"
#include "ui/shell/ShellTestSupport.h"
#include "ui/shell/Sidebar.h"
#include "ui/shell/NavigationEntry.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "support/StandinFixture.h"
#include "ui/editor/LibraryMarkdownView.h"

#include "StandinServer.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Signs in against the test server and leaves a store whose first library pass has ended and whose
// system content is at revision 1. The rig is built on the harness, so it is declared after it and
// goes first.
class RolesPageServiceTest : public StandinFixture
{
protected:
    void SetUp() override
    {
        StandinFixture::SetUp();
        // A fatal assertion in the base leaves only the base's SetUp, so this one must look for it
        // and stop before using a server that may not be running.
        if (HasFatalFailure())
            return;
        // The session and the service address are in the harness before the rig is made from it.
        harness.setCredentialHelper(storedSession());
        harness.setService(APIConfiguration::standard());
        rig = std::make_unique<ShellRig>(harness);
        ASSERT_TRUE(passEnded()) << library().message().toStdString();
        // The library's message says nothing of the system content, so its first revision gets a
        // wait of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return rig->store.systemContent()->snapshot().revision == 1; }, 10000));
    }
    void TearDown() override
    {
        // The store goes while the server it talks to is still there; the base's teardown comes
        // after.
        rig.reset();
        StandinFixture::TearDown();
    }

    AccountLibraryController& library() { return *rig->store.library(); }
    // Waits up to 10 s for both conditions, so a pass that ended with another message counts as
    // failed. It can succeed at once on the state an earlier pass left, which is why the test
    // waits for the new request before it calls this after an edit.
    bool passEnded()
    {
        return QTest::qWaitFor([&] { return !library().syncing() && library().message() == u"账号资料已同步"_s; },
                               10000);
    }
    QList<RecordedRequest> puts()
    {
        // Copies of the uploads in the order the server lists them. Other methods at the same
        // address are left out, so a pass that only reads does not change the count.
        QList<RecordedRequest> found;
        for (const RecordedRequest& request : server().requestsTo(u"api/client/user-library"_s)) {
            if (request.method == "PUT")
                found.append(request);
        }
        return found;
    }
    // An unknown key, or a value that is not a JSON object, gives an empty object; a comparison
    // then fails as an ordinary expectation.
    QJsonObject serverValue(const QString& key)
    {
        const std::optional<StandinLibraryEntry> entry = server().library().entry(StandinServer::kUserId, key);
        return entry ? QJsonDocument::fromJson(entry->value.toUtf8()).object() : QJsonObject();
    }

    StoreHarness harness;
    std::unique_ptr<ShellRig> rig;
};

// Each character travels as the text of a key event without a key code, which also works for
// Chinese. Events run after each one, so the model has followed by the time the text is read.
void typeInto(QWidget* field, const QString& text)
{
    for (const QChar key : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(key));
        QApplication::sendEvent(field, &press);
        QApplication::sendEvent(field, &release);
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST_F(RolesPageServiceTest, TypingIntoTheProfileSendsOneUploadAndPickingARoleStoresIt)
{
    QTest::mouseClick(rig->view.sidebar()->entry(AppPage::roles), Qt::LeftButton);
    auto* page = qobject_cast<RolesPage*>(rig->view.page());
    ASSERT_NE(page, nullptr);
    LibraryWorkspaceModel& model = *rig->store.libraryWorkspace();
    // The profile can be edited only once the page has followed the synchronised library; the
    // ticket read below belongs to that state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isReadonly(); }, 5000)) << model.title().toStdString();
    ASSERT_EQ(model.navigation(), u"profile"_s);
    const QString profile = model.ticket()->key;
    // The part of the key before the slash: "retail-sales" for "retail-sales/角色档案.md".
    const QString role = profile.section(u'/', 0, 0);
    ASSERT_TRUE(passEnded());
    // Uploads up to here belong to signing in; the counts below are relative to this one.
    const qsizetype before = puts().size();

    LibraryMarkdownView* editor = page->workspace()->editor()->editor();
    editor->setFocus();
    QTextCursor end = editor->textCursor();
    end.movePosition(QTextCursor::End);
    editor->setTextCursor(end);
    // A real Return key, since the line break has no visible text to send; it is the "\n" expected
    // before the typed words.
    QTest::keyClick(editor, Qt::Key_Return);
    typeInto(editor, u"我做社区团购"_s);
    const QString typed = model.text();
    ASSERT_TRUE(typed.endsWith(u"\n我做社区团购"_s));
    // The clock is the harness's own, so 650 ms and then 50 ms reach the 700 ms pause exactly,
    // however long the test really takes. The request itself goes over a real connection and needs
    // a real wait.
    harness.clock().advance(650ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(puts().size(), before) << "nothing before the pause ends";
    harness.clock().advance(50ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return puts().size() == before + 1; }, 10000));
    ASSERT_TRUE(passEnded()) << library().message().toStdString();
    // Counted again after the pass has ended, when a second upload for the same typing would show.
    EXPECT_EQ(puts().size(), before + 1);
    EXPECT_EQ(serverValue(profile).value(u"content"_s).toString(), typed);

    // Another role, as the picker's popup reports it.
    QComboBox* picker = page->workspace()->rolePicker();
    // Whichever role is current, the pick has to be a different one, or there would be no change
    // to upload.
    const QString other = role == u"retail-sales"_s ? u"cash-sales"_s : u"retail-sales"_s;
    const int index = picker->findData(other);
    ASSERT_GE(index, 0);
    picker->setCurrentIndex(index);
    // Qt emits activated only for a choice by the user; setCurrentIndex alone does not, so the
    // test emits it.
    Q_EMIT picker->activated(index);
    ASSERT_TRUE(QTest::qWaitFor([&] { return puts().size() == before + 2; }, 10000));
    ASSERT_TRUE(passEnded()) << library().message().toStdString();
    // The choice is uploaded as the role list's entry, not as part of a profile: the last request
    // names "roles", and the server's copy of it holds the new id.
    EXPECT_EQ(QJsonDocument::fromJson(puts().constLast().body).object().value(u"key"_s).toString(), u"roles"_s);
    EXPECT_EQ(serverValue(u"roles"_s).value(u"currentRoleId"_s).toString(), other);
    EXPECT_EQ(picker->currentData().toString(), other);
    EXPECT_EQ(model.role().id, other);
    EXPECT_EQ(model.navigation(), u"profile"_s);
    EXPECT_EQ(model.ticket() ? model.ticket()->key : QString(), other + u"/角色档案.md"_s);
    EXPECT_EQ(editor->shownText(), model.text());
}
