// Typing into the roles page's editor: the time of each keystroke, from the key event to the end of the event pass
// that repainted the editor (queued redraws of the page included), typing 300 characters at the end and then in the
// middle of a profile of about 200 KB, against a bare QPlainTextEdit of the same size, font and text in the same
// run. The page is bound to the real workspace model over the real library controller and its real encrypted cache
// (a fixed key, a temporary folder); the autosave runs on a manual clock, so no save falls between keystrokes. Then
// the main-thread time of one autosave: the save through the cache, and the event pass that follows it.
// Run it through scripts/bench-editor (a private Xvfb).

#include "bench/MainThreadMeasures.h"
#include "bench/PaintWatch.h"
#include "bench/QuietSystemContent.h"
#include "bench/RunsOption.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibrarySnapshot.h"
#include "domain/library/LibraryState.h"
#include "platform/library/AccountLibraryCache.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWStyle.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/pages/roles/AccountRolesWorkspace.h"
#include "ui/pages/roles/RolesEditorPane.h"

#include "domain/library/SystemContentFixtures.h"
#include "support/ManualClock.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr QSize windowSize{1200, 750};
constexpr int sidebarWidth = 194;
constexpr int keystrokes = 300;
constexpr qsizetype documentBytes = 200 * 1024;
const QString kOwner = u"bench-user"_s;
const QString kRole = u"retail-sales"_s;
const QString kProfile = u"retail-sales/角色档案.md"_s;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

// A profile of about `bytes` UTF-8 bytes: Markdown lines of mixed Chinese and Latin text.
QString profileText(qsizetype bytes)
{
    const QStringList lines{u"## 客户沟通要点"_s,
                            u"- 先确认需求和预算，再介绍合适的方案。"_s,
                            u"- 价格异议：先肯定顾虑，再说明售后与质保的价值。"_s,
                            u"Follow-up: thank the customer, restate the agreed price, confirm the address."_s,
                            u"- 新品介绍突出三个卖点：省电、耐用、操作简单。"_s,
                            QString()};
    QString text;
    qsizetype written = 0;
    for (qsizetype i = 0; written < bytes; ++i) {
        const QString& line = lines[i % lines.size()];
        text += line + u'\n';
        written += line.toUtf8().size() + 1;
    }
    return text;
}

QString documentValue(const QString& content)
{
    return LibraryJSON::object({{u"title"_s, LibraryJSON::string(u"角色档案"_s)},
                                {u"kind"_s, LibraryJSON::string(u"personal"_s)},
                                {u"content"_s, LibraryJSON::string(content)}})
        .serialized();
}

QString rolesIndex()
{
    LibraryJSON::Array roles;
    const QStringList ids{u"personal-daily"_s, u"sales-recruitment"_s, kRole, u"cash-sales"_s};
    const QStringList names{u"个人日常"_s, u"招商销售"_s, u"零售销售"_s, u"相亲销售"_s};
    for (int i = 0; i < ids.size(); ++i) {
        roles.append(LibraryJSON::object({{u"id"_s, LibraryJSON::string(ids[i])},
                                          {u"name"_s, LibraryJSON::string(names[i])},
                                          {u"baseId"_s, LibraryJSON::string(ids[i])},
                                          {u"order"_s, LibraryJSON::number(i)}}));
    }
    return LibraryJSON::object(
               {{u"currentRoleId"_s, LibraryJSON::string(kRole)}, {u"roles"_s, LibraryJSON::array(roles)}})
        .serialized();
}

// Lets everything pending run until a pass finds nothing more to do.
void drain()
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (int pass = 0; pass < 1000; ++pass) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher->processEvents(QEventLoop::AllEvents))
            return;
    }
}

// One key, from its event to the end of the pass that repainted `viewport` with nothing left to do.
double timedKey(QWidget& editor, QWidget& viewport, QChar key, PaintWatch& watch)
{
    watch.watched = &viewport;
    watch.painted = false;
    QElapsedTimer clock;
    clock.start();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(key));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(key));
    QApplication::sendEvent(&editor, &press);
    QApplication::sendEvent(&editor, &release);
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    for (;;) {
        QCoreApplication::sendPostedEvents();
        const bool busy = dispatcher->processEvents(QEventLoop::AllEvents);
        if (watch.painted && !busy)
            break;
        if (clock.elapsed() > 5000)
            fail("a keystroke was never painted");
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

enum class Where { end, middle };

std::vector<double> typeInto(QPlainTextEdit& editor, Where where, PaintWatch& watch)
{
    editor.setFocus();
    QTextCursor cursor = editor.textCursor();
    if (where == Where::end)
        cursor.movePosition(QTextCursor::End);
    else
        cursor.setPosition(editor.document()->characterCount() / 2);
    editor.setTextCursor(cursor);
    editor.ensureCursorVisible();
    drain();
    std::vector<double> times;
    times.reserve(keystrokes);
    for (int i = 0; i < keystrokes; ++i)
        times.push_back(timedKey(editor, *editor.viewport(), QChar(u'a' + i % 26), watch));
    return times;
}

struct Figures
{
    double median;
    double p95;
    double max;
};

Figures figures(const std::vector<double>& times)
{
    return {MainThreadMeasures::percentile(times, 0.5), MainThreadMeasures::percentile(times, 0.95),
            *std::max_element(times.begin(), times.end())};
}

// The library of one account, its profile about 200 KB, in the real encrypted cache under a fixed key.
struct Library
{
    QTemporaryDir folder;
    ManualClock clock;
    QByteArray key = QByteArray(AccountLibraryCache::keyLength, '\x5a');
    QString cacheFile;
    std::unique_ptr<AccountLibraryController> library;
    std::unique_ptr<SystemContentController> system;
    std::unique_ptr<LibraryWorkspaceModel> model;

    explicit Library(const QString& profile)
    {
        AccountLibraryCache cache(folder.filePath(u"cache"_s), [this](bool) { return key; });
        LibraryState state;
        state.owner = kOwner;
        state.merge(LibrarySnapshot{1,
                                    kOwner,
                                    {LibraryRemoteEntry{u"roles"_s, 1, false, rolesIndex()},
                                     LibraryRemoteEntry{kProfile, 1, false, documentValue(profile)}}});
        cache.save(state);
        cacheFile = cache.file(kOwner);
        library = std::make_unique<AccountLibraryController>(std::move(cache), clock);
        system = quietSystemContent(folder.filePath(u"content"_s));
        library->activate(kOwner);
        MainThreadMeasures::spinUntil([&] { return !library->loading(); }, 10000);
        model = std::make_unique<LibraryWorkspaceModel>(library.get(), system.get(), clock);
        if (!library->ready())
            fail("the library is not ready");
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TWStyle::install();
    const std::optional<int> runs = runsOption(argc, argv, 1, "bench_editor");
    if (!runs)
        return 2;
    const QString profile = profileText(documentBytes);
    Library rig(profile);

    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->addSpacing(sidebarWidth);
    auto* page = new AccountRolesWorkspace(rig.library.get(), rig.system.get(), rig.model.get(), {}, &window);
    row->addWidget(page);
    window.resize(windowSize);
    window.show();
    drain();
    LibraryMarkdownView& editor = *page->editor()->editor();
    if (rig.model->isReadonly() || editor.shownText() != profile)
        fail("the profile is not open for editing");

    QPlainTextEdit bare;
    bare.setFont(TWFonts::monospaced(LibraryMarkdownView::fontPixels));
    bare.setPlainText(profile);
    bare.resize(editor.size());
    bare.show();
    drain();

    PaintWatch watch;
    application.installEventFilter(&watch);
    std::printf("Typing %d characters into a profile of %lld UTF-8 bytes (%lld UTF-16 units), editor %dx%d\n",
                keystrokes, qlonglong(profile.toUtf8().size()), qlonglong(profile.size()), editor.width(),
                editor.height());
    std::printf("each keystroke to the end of the event pass that repainted the editor, in ms\n");
    bool tooSlow = false;
    for (int run = 0; run < *runs; ++run) {
        for (const Where where : {Where::end, Where::middle}) {
            const Figures base = figures(typeInto(bare, where, watch));
            const Figures roles = figures(typeInto(editor, where, watch));
            // The pause after typing: the autosave, as it would fall before the next burst.
            rig.clock.advance(LibraryWorkspaceModel::autosaveDelay);
            drain();
            const char* name = where == Where::end ? "end   " : "middle";
            std::printf("%s bare QPlainTextEdit  median %6.2f  p95 %6.2f  max %6.2f\n", name, base.median, base.p95,
                        base.max);
            std::printf("%s roles page editor    median %6.2f  p95 %6.2f  max %6.2f   ratio median %.2f, p95 %.2f\n",
                        name, roles.median, roles.p95, roles.max, roles.median / base.median, roles.p95 / base.p95);
            tooSlow = tooSlow || roles.max > 16;
        }
    }
    // A burst of typing to save.
    for (int i = 0; i < 20; ++i)
        timedKey(editor, *editor.viewport(), QChar(u'z'), watch);
    if (!rig.model->dirty())
        fail("nothing was typed into the model");

    // One autosave: the timer's save through the encrypted cache, then the pass that follows it (the page's
    // handlers and redraws).
    QElapsedTimer clock;
    clock.start();
    rig.clock.advance(LibraryWorkspaceModel::autosaveDelay);
    const double save = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    drain();
    const double after = double(clock.nsecsElapsed()) / 1e6;
    if (rig.model->dirty() || rig.model->error())
        fail("the autosave did not save");
    std::printf("one autosave on the main thread: save %.2f ms (sealed file %lld bytes), then the event pass %.2f ms\n",
                save, qlonglong(QFileInfo(rig.cacheFile).size()), after);
    if (tooSlow)
        std::printf("a keystroke took more than 16 ms\n");
    return 0;
}
