#pragma once

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "app/library/LoadOnCaller.h"

#include "app/library/SystemContentRig.h"
#include "domain/library/LibraryFixtures.h"
#include "support/ManualClock.h"

#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryState.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The editor workspace over the real library controller (an in-memory cache whose writes can be refused, no
// service) and the real system content controller (a small fixture release; newer ones on request).
namespace WorkspaceRig {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using LibraryFixtures::json;

inline const QString kOwner = u"u1"_s;
inline const QString kOtherOwner = u"u2"_s;
inline const QString kRole = u"retail-sales"_s;
inline const QString kProfileKey = u"retail-sales/角色档案.md"_s;
inline const QString kHabitsKey = u"retail-sales/我的习惯.md"_s;
inline const QString kPhrasesKey = u"retail-sales/我的话术.md"_s;
inline const QString kFirstUserKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('a');
inline const QString kSecondUserKey = u"retail-sales/"_s + LibraryFixtures::userDocumentName('b');
inline const QString kRulesId = u"c-rules"_s;
inline const QString kLogicId = u"c-logic"_s;
inline const QString kSupplementId = u"c-manual"_s;

inline const QString kNotReady = u"请登录并完成账号资料首次同步后再编辑。"_s;
inline const QString kAccountChanged = u"账号已切换，旧编辑或同步已停止。"_s;
inline const QString kEditorChanged = u"编辑期间这份资料已更新，输入仍保留，请先复制保留，再处理同步或重新打开。"_s;
inline const QString kCacheRefused = u"账号资料缓存无法安全读写，已停止覆盖：磁盘已满"_s;

inline QString document(const QString& title, const QString& content, const QString& kind = u"personal"_s,
                        const QString& extra = {})
{
    return uR"({"title":"%1","kind":"%2","content":"%3"%4})"_s.arg(title, kind, content, extra);
}

// The service's side of the account u1: the built-in roles with retail-sales current, its three documents (the
// habits with a scene) and two user documents, and personal-daily's profile.
inline QList<LibraryRemoteEntry> accountEntries()
{
    using LibraryFixtures::entry;
    return {
        entry(u"roles"_s, 1, LibraryFixtures::index(LibraryFixtures::builtinRoles(), kRole)),
        entry(kProfileKey, 1, document(u"角色档案"_s, u"档案正文"_s)),
        entry(
            kHabitsKey, 1,
            document(u"我的习惯"_s, u"习惯正文"_s, u"personal"_s, uR"(,"scenes":[{"name":"开场","reply":"您好"}])"_s)),
        entry(kPhrasesKey, 1, document(u"我的话术"_s, u"话术正文"_s, u"phrases"_s)),
        entry(kSecondUserKey, 1, document(u"第二份"_s, u"规则正文"_s, u"rules"_s)),
        entry(kFirstUserKey, 1, document(u"第一份"_s, u"我的正文"_s, u"phrases"_s)),
        entry(u"personal-daily/角色档案.md"_s, 1, document(u"角色档案"_s, u"日常档案"_s)),
    };
}

// The four built-in roles' personal templates; retail-sales also offers two capabilities (one of them its
// replacement rules) and a supplement shown with the personal documents; cash-sales hides its profile and habits.
inline SystemRoleSnapshot systemFixture(qint64 revision = 0)
{
    using SystemContentFixtures::document;
    SystemRoleSnapshot snapshot = SystemContentFixtures::validSnapshot(revision);
    for (SystemRoleDocument& personal : snapshot.documents) {
        if (personal.roleId == u"cash-sales")
            personal.clientVisible = false;
        if (personal.roleId == kRole)
            personal.content = personal.fileName == u"角色档案.md" ? u"官方档案模板"_s : u"官方习惯模板"_s;
        personal.sha256 = SystemRoleSnapshot::hash(personal.content.toUtf8());
        personal.byteLength = personal.content.toUtf8().size();
    }
    snapshot.documents.append(document(kRulesId, kRole, u"capability"_s, u"违禁词替换.md"_s, u"- 旧词 -> 新词"_s));
    snapshot.documents.append(document(kLogicId, kRole, u"capability"_s, u"销售逻辑.md"_s, u"先问需求。"_s));
    SystemRoleDocument supplement = document(kSupplementId, kRole, u"capability"_s, u"产品手册.md"_s, u"手册"_s);
    supplement.displayGroup = u"personal"_s;
    snapshot.documents.append(supplement);
    return snapshot;
}

struct Rig
{
    ManualClock clock;
    QMap<QString, LibraryState> cache;
    std::optional<QString> persistFailure;
    // Writes run on the library's writer thread: what they touch is shared with it.
    std::atomic<int> persists = 0;
    // When set, each persist waits for one of its permits (for a few seconds at most) while `persisting` is up.
    std::shared_ptr<QSemaphore> persistGate;
    std::atomic<bool> persisting = false;
    std::atomic<QThread*> persistThread = nullptr;
    int syncRequests = 0;
    // The service's entries; serverChange() moves them on and merges them as a synchronisation would.
    QList<LibraryRemoteEntry> remote = accountEntries();

    SystemContentRig::Rig systemRig;
    AccountLibraryController library{[this](const QString& owner) {
                                         LibraryState state;
                                         state.owner = owner;
                                         return cache.value(owner, state);
                                     },
                                     [this](const LibraryState& state) {
                                         persistThread = QThread::currentThread();
                                         persisting = true;
                                         if (persistGate)
                                             persistGate->tryAcquire(1, 3000);
                                         persisting = false;
                                         if (persistFailure)
                                             throw LibraryFailure::cache(*persistFailure);
                                         ++persists;
                                         cache.insert(state.owner, state);
                                     },
                                     clock};
    SystemContentController system{std::make_unique<SystemContentRepository>(
                                       systemRig.root, systemFixture(),
                                       [this](std::optional<qint64> prior, CancellationToken token) {
                                           return SystemContentRig::Rig::fetch(&systemRig, prior, std::move(token));
                                       },
                                       [this] { return systemRig.wall; }, [this] { return systemRig.uptime; }),
                                   systemFixture()};
    LibraryWorkspaceModel model{&library, &system, clock};

    // `ready`: the cache holds the library merged with the service; otherwise nothing was ever synchronised.
    explicit Rig(bool ready = true)
    {
        if (ready)
            seed(kOwner, remote);
        library.setLoadRunner(loadOnCaller);
        QObject::connect(&library, &AccountLibraryController::syncRequested, [this] { ++syncRequests; });
        // The system content's start-up check finds nothing newer.
        systemRig.answers = {std::optional<SystemContentBatch>()};
        EXPECT_TRUE(waitUntil([&] { return !systemRig.asked.isEmpty(); }));
        SystemContentRig::settle();
        library.activate(kOwner);
        QCoreApplication::processEvents();
    }

    void seed(const QString& owner, const QList<LibraryRemoteEntry>& entries)
    {
        LibraryState state;
        state.owner = owner;
        state.merge(LibrarySnapshot{1, owner, entries});
        cache.insert(owner, state);
    }

    // The page's first appearance: reconcile, then open what it shows.
    void showPage()
    {
        model.reconcile();
        model.open(model.navigation(), false);
    }

    // The autosave's write is done: the text saved, or the failure shown.
    bool saved()
    {
        return waitUntil([&] { return !model.dirty() || model.error(); }, 5000);
    }

    const LibraryState& state() const { return *library.state(); }
    std::optional<LibraryJSON> stored(const QString& key) const { return state().value(key); }
    QString storedContent(const QString& key) const
    {
        const std::optional<LibraryJSON> value = stored(key);
        return value ? (*value)[u"content"_s].value_or(LibraryJSON()).stringValue() : QString();
    }

    // The service stores a new revision of `key` (a deletion when `value` is empty) and a synchronisation merges it.
    void serverChange(const QString& key, const QString& value)
    {
        auto found =
            std::find_if(remote.begin(), remote.end(), [&](const LibraryRemoteEntry& e) { return e.key == key; });
        if (found == remote.end())
            found = remote.insert(remote.end(), LibraryRemoteEntry{key, 0, false, {}});
        *found = LibraryRemoteEntry{key, found->revision + 1, value.isEmpty(), value};
        LibraryState merged = state();
        merged.merge(LibrarySnapshot{1, kOwner, remote});
        library.setState(merged);
    }

    // A local change of the library made outside the editor (another page), persisted and published.
    void localChange(const std::function<void(LibraryState&)>& change)
    {
        LibraryState changed = state();
        change(changed);
        library.setState(changed);
    }

    void selectRole(const QString& id) { library.selectRole(id); }

    // The system content service publishes `snapshot` and the user synchronises.
    void publish(SystemRoleSnapshot snapshot)
    {
        systemRig.answers.push_back(std::optional(SystemContentRig::batchFor(snapshot)));
        const auto outcome = runTask(system.syncNow());
        EXPECT_TRUE(outcome.finished);
        SystemContentRig::settle();
        EXPECT_EQ(system.snapshot().revision, snapshot.revision) << system.syncMessage().toStdString();
    }
};

} // namespace WorkspaceRig
