/*
 * Holds the state of the library editor: which document is open, its text, the mode and any
 * dialog. open() fills this state from a navigation target, setText() queues a delayed autosave
 * for user edits, and reconcile() brings the editor back in line after the library, role or
 * account has changed. Documents are written against a ticket holding the owner, generation, key
 * and value as opened, and a write is refused once the stored value no longer equals the ticket's.
 * Actions that leave the current text therefore flush it first, unless they mean to discard it.
 * Imports read the chosen file on a worker thread and apply its text only if the editor has not
 * moved on since.
 */
#include "app/library/LibraryWorkspaceModel.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/SystemContentController.h"
#include "domain/core/AppError.h"
#include "domain/core/AsyncTask.h"
#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/core/TextCharacters.h"
#include "domain/library/LibraryDocumentMutation.h"
#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryRules.h"
#include "domain/library/LibraryState.h"
#include "domain/library/ReplacementRuleParser.h"
#include "platform/import/LibraryDocumentImport.h"

#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <exception>
#include <variant>

#include <qcoro/qcorofuture.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Navigation targets take four forms: these two fixed words, "user:" followed by a full document
// key such as "user:retail-sales/user-1", and "system:" followed by a system document's id.
const QString kProfile = u"profile"_s;
const QString kHabits = u"habits"_s;
const QString kUserPrefix = u"user:"_s;
const QString kSystemPrefix = u"system:"_s;
const QString kBody = u"body"_s;
const QString kBackup = u"backup"_s;
// These three names depend on the order of LibraryRules::defaults. Reordering that list would
// silently swap which document each navigation target opens.
const QString kProfileName = LibraryRules::defaults[0].toString();
const QString kHabitsName = LibraryRules::defaults[1].toString();
const QString kPhrasesName = LibraryRules::defaults[2].toString();

const QString kAutosaving = u"正在自动保存…"_s;
const QString kSavedLocally = u"本机已保存，等待账号同步"_s;
const QString kLibrarySaved = u"已保存到本机 · 将自动同步账号"_s;
const QString kDraftRestored = u"上次保存失败的输入仍保留在本次运行中，请先保存或复制保留。"_s;
const QString kNotEditable = u"当前内容不可编辑"_s;
const QString kNoTemplate = u"当前没有可应用的官方模板。"_s;
const QString kTemplateWithdrawn = u"官方模板已下架，请重新检查资料。"_s;
const QString kFixedName = u"默认资料不能重命名。"_s;
const QString kBadTitle = u"请输入1到60字的内容名称。"_s;
constexpr qsizetype kMaximumTitleLength = 60;

// Sets the flag for the life of the scope: the model itself is replacing the text.
class Loading
{
public:
    // The destructor writes false rather than the earlier value, so scopes must not be nested: the
    // inner one would end the outer one's protection early.
    explicit Loading(bool& flag) : m_flag(flag) { m_flag = true; }
    ~Loading() { m_flag = false; }
    Loading(const Loading&) = delete;
    Loading& operator=(const Loading&) = delete;

private:
    bool& m_flag;
};

// A missing member and one of another type both give nothing, so callers supply a single fallback
// for the two cases.
std::optional<QString> stringMember(const LibraryJSON& value, const QString& key)
{
    const std::optional<LibraryJSON> member = value[key];
    if (!member || !member->isString())
        return std::nullopt;
    return member->stringValue();
}

// The last non-empty "/"-separated piece of a key: the document's file name.
QString lastPiece(const QString& key)
{
    // Skipping empty parts makes "a/b.md" give "b.md" and "a/" give "a"; an empty key or a lone
    // "/" gives an empty string, which templateAvailable() treats as no template.
    const QStringList pieces = key.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.last();
}

// Plain comparison first: composing a long text costs, and an unchanged text is the common case.
bool sameText(const QString& a, const QString& b)
{
    return a == b || TextCharacters::equivalent(a, b);
}

LibraryRole fallbackRole()
{
    // Stands in until the library has a state with a current role, so role() can always return a
    // value and its callers need no empty case.
    return LibraryRole{u"retail-sales"_s, u"零售销售"_s, u"retail-sales"_s, 2};
}

bool needsTicket(const QString& kind)
{
    // These kinds act on an existing document, so show() must capture a ticket for them. "create"
    // and "roles" open without one.
    return kind == u"rename" || kind == u"delete" || kind == u"template" || kind == kBackup || kind == u"remote";
}

// What the thread pool hands back: a QFuture carries only QException's kind of error.
using ReadOutcome = std::variant<QString, std::exception_ptr>;

// A save builds on the document as the editor opened it: one changed meanwhile (by a pass, another device) is not
// overwritten.
void requireStillStored(const LibraryState& state, const LibraryEditTicket& ticket)
{
    // Compares the whole JSON value, not just the text, so a changed title or backup also refuses
    // the save. A document that has since been deleted counts as changed too.
    const std::optional<LibraryJSON> stored = state.value(ticket.key);
    if (!stored || *stored != ticket.value)
        throw LibraryFailure::editorChanged();
}

} // namespace

LibraryWorkspaceModel::LibraryWorkspaceModel(AccountLibraryController* library, SystemContentController* system,
                                             Clock& clock, QObject* parent)
    : QObject(parent), m_library(library), m_system(system), m_clock(clock),
      m_importReader([](const QString& path, const CancellationToken& cancellation) {
          return LibraryDocumentImport::read(path, cancellation);
      })
{
    // The library keeps this callback and may call it after the model is gone, hence the guarded
    // pointer in place of a plain `this`.
    const QPointer<LibraryWorkspaceModel> self(this);
    m_library->setBeforeAccountSwitch([self] {
        if (self)
            self->handOverBeforeSwitch();
    });
}

LibraryWorkspaceModel::~LibraryWorkspaceModel()
{
    // Signals a running import read to stop. Its coroutine checks its guarded pointer after the
    // wait, so it does not touch the destroyed model.
    cancelImport();
}

void LibraryWorkspaceModel::cancelImport()
{
    if (m_importRead)
        m_importRead->cancel();
}

void LibraryWorkspaceModel::setText(const QString& text)
{
    // The serial moves first: the views tell an edit from a load by it when they hear of the text.
    const bool edit = !m_loading && !isReadonly();
    // Only text that arrives outside a Loading scope on an editable document counts as an edit.
    // Loaded text must not raise the serial, since applyImport() compares it to detect typing.
    if (edit)
        ++m_editSerial;
    m_text.set(text);
    if (edit)
        queueSave();
}

// --- derived values ---

LibraryRole LibraryWorkspaceModel::role() const
{
    if (const std::optional<LibraryState>& state = m_library->state()) {
        if (std::optional<LibraryRole> current = state->currentRole())
            return *current;
    }
    return fallbackRole();
}

QList<LibraryRole> LibraryWorkspaceModel::roles() const
{
    // An empty list from the library falls back to the built-in roles, so there is still something
    // to choose from before any are loaded.
    const QList<LibraryRole> listed = m_library->roles();
    return listed.isEmpty() ? LibraryRules::builtinRoles() : listed;
}

QList<SystemRoleDocument> LibraryWorkspaceModel::capabilities() const
{
    QList<SystemRoleDocument> documents = m_system->snapshot().visibleDocuments(role().baseId, u"capability"_s);
    // Documents in the "personal" group are taken out here, which also makes them unreachable
    // through "system:" targets unless they are among the role's supplements.
    documents.removeIf([](const SystemRoleDocument& document) { return document.displayGroup == u"personal"_s; });
    return documents;
}

std::optional<SystemRoleDocument> LibraryWorkspaceModel::systemDocument() const
{
    if (!navigation().startsWith(kSystemPrefix))
        return std::nullopt;
    // Searches what the snapshot offers now, for the current role. openedSystemDocument() is
    // instead the copy taken when the document was opened, and the two can differ after a content
    // update.
    const QList<SystemRoleDocument> offered = capabilities() + m_system->snapshot().roleSupplements(role().baseId);
    for (const SystemRoleDocument& document : offered) {
        if (kSystemPrefix + document.id == navigation())
            return document;
    }
    return std::nullopt;
}

std::optional<QList<CorrectionEntry>> LibraryWorkspaceModel::replacements() const
{
    // Parses the copy that was opened, so the entries match the text on screen even if the
    // snapshot has changed since.
    const std::optional<SystemRoleDocument>& opened = openedSystemDocument();
    if (!opened || !m_system->snapshot().isReplacements(*opened))
        return std::nullopt;
    return ReplacementRuleParser::parse(opened->content);
}

bool LibraryWorkspaceModel::dirty() const
{
    if (!ticket() || isReadonly())
        return false;
    const LibraryJSON& stored = ticket()->value;
    // The text is compared with the part it came from: the backup member in backup mode, otherwise
    // the document itself. Comparing a backup with the body would report unsaved changes as soon
    // as it was shown.
    const LibraryJSON based = mode() == kBackup ? stored[kBackup].value_or(LibraryJSON()) : stored;
    return !sameText(text(), LibraryRules::editableText(based));
}

QStringList LibraryWorkspaceModel::userKeys() const
{
    const std::optional<LibraryState>& state = m_library->state();
    if (!state)
        return {};
    // The slash belongs to the prefix: without it, role "sales" would also match the keys of a
    // role named "sales-lead".
    const QString prefix = role().id + u'/';
    const QString phrasesSuffix = u'/' + kPhrasesName;
    QStringList keys;
    for (auto it = state->entries.cbegin(); it != state->entries.cend(); ++it) {
        const QString& key = it.key();
        if (!key.startsWith(prefix) || !(key.contains(u"/user-") || key.endsWith(phrasesSuffix)))
            continue;
        // value() is nothing for a deleted entry and for one whose text is not JSON.
        if (state->value(key))
            keys.append(key);
    }
    // Phrases documents come first and the rest follow in key order, so the list does not depend
    // on the order in which the entries are stored.
    std::sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) {
        const bool aPhrases = a.endsWith(phrasesSuffix);
        const bool bPhrases = b.endsWith(phrasesSuffix);
        if (aPhrases != bPhrases)
            return aPhrases;
        // User document keys are ASCII: UTF-16 order is code point order.
        return a < b;
    });
    return keys;
}

bool LibraryWorkspaceModel::latestTemplateAvailable() const
{
    return ticket() && templateAvailable(ticket()->key);
}

// --- queries ---

LibraryEditTicket LibraryWorkspaceModel::currentTicket(const std::optional<QString>& key) const
{
    // A ticket always describes the library as it is at this moment. Whatever is absent (owner,
    // state, key or document) ends in the same notReady failure, so a returned ticket is complete.
    const std::optional<QString>& owner = m_library->owner();
    const std::optional<LibraryState>& state = m_library->state();
    if (!m_library->ready() || !owner || !state)
        throw LibraryFailure::notReady();
    if (!key && !ticket())
        throw LibraryFailure::notReady();
    // Without a key the open document is meant, but its value is still read afresh from the state,
    // not copied from the held ticket.
    const QString documentKey = key ? *key : ticket()->key;
    std::optional<LibraryJSON> stored = state->value(documentKey);
    if (!stored)
        throw LibraryFailure::notReady();
    return LibraryEditTicket{*owner, m_library->generation(), documentKey, std::move(*stored)};
}

bool LibraryWorkspaceModel::navigationVisible(const QString& target) const
{
    // Profile and habits can each be hidden per base role, and system documents must be among
    // those offered now.
    const SystemRoleSnapshot& snapshot = m_system->snapshot();
    const QString base = role().baseId;
    if (target == kProfile)
        return snapshot.personalVisible(base, kProfileName);
    if (target == kHabits)
        return snapshot.personalVisible(base, kHabitsName);
    if (target.startsWith(kSystemPrefix)) {
        const QList<SystemRoleDocument> offered = capabilities() + snapshot.roleSupplements(base);
        return std::any_of(offered.cbegin(), offered.cend(),
                           [&](const SystemRoleDocument& document) { return kSystemPrefix + document.id == target; });
    }
    // User documents pass without a check that they exist; open() handles a missing one by showing
    // a template read-only.
    return true;
}

QString LibraryWorkspaceModel::defaultNavigation() const
{
    // The last choice is a "user:" target, which navigationVisible() always accepts, so this never
    // returns a target that open() would have to replace again.
    if (navigationVisible(kProfile))
        return kProfile;
    if (navigationVisible(kHabits))
        return kHabits;
    return kUserPrefix + role().id + u'/' + kPhrasesName;
}

bool LibraryWorkspaceModel::templateAvailable(const QString& key) const
{
    // Templates are looked up by base role and file name, so only the last piece of the key
    // matters. The role used is the current one, not the one written in the key.
    const QString fileName = lastPiece(key);
    if (fileName.isEmpty())
        return false;
    return m_system->snapshot().templateAvailable(role().baseId, fileName);
}

// --- saving ---

void LibraryWorkspaceModel::queueSave()
{
    // Each edit drops the earlier timer's context and starts a new one, so the delay runs from the
    // latest edit and continuous typing does not start a write per keystroke.
    m_status.set(kAutosaving);
    cancelAutosave();
    m_autosave = std::make_unique<QObject>();
    QObject* const context = m_autosave.get();
    const QPointer<LibraryWorkspaceModel> self(this);
    m_clock.singleShot(autosaveDelay, context, [self, context] {
        if (!self || self->m_autosave.get() != context)
            return;
        // Not deleted under the timer's own call: the event loop takes it.
        self->m_autosave.release()->deleteLater();
        self->autosave();
    });
}

void LibraryWorkspaceModel::autosave()
{
    // Only one background write runs at a time. A timer that fires meanwhile leaves this flag, and
    // finishAutosave() starts another round with the text as it is then.
    if (m_autosaving) {
        m_autosaveAgain = true;
        return;
    }
    if (!dirty())
        return;
    // Both are copies, because the user can keep typing or open another document while the write
    // is under way.
    const LibraryEditTicket based = *ticket();
    const LibraryJSON value = editedValue(based.value);
    // What store() refuses is refused here at once, with the same words; the write checks again against the state it
    // builds on.
    try {
        requireStillStored(m_library->editableState(based.owner, based.epoch), based);
    } catch (const std::exception& failure) {
        m_error.set(describeError(failure));
        return;
    }
    m_autosaving = true;
    const QPointer<LibraryWorkspaceModel> self(this);
    // Writing a record and reading it back takes milliseconds to tens of them at 2,000 documents, and a pass's writes
    // may be queued before it: the window keeps turning meanwhile.
    m_autosaveWrite =
        AsyncTask::start([self, library = QPointer(m_library), based, value](CancellationToken) -> QCoro::Task<> {
            // The failure is carried out of the try block as a pointer so that success and failure
            // both end in finishAutosave(); otherwise m_autosaving would stay set and block later
            // autosaves.
            std::exception_ptr failure;
            try {
                if (!library)
                    throw CancellationError();
                QCoro::Task<> writing =
                    library->persistInBackground(based.owner, based.epoch, [based, value](LibraryState& state) {
                        // Runs against the state the write really builds on, which may have
                        // changed after the check made in autosave().
                        requireStillStored(state, based);
                        state.set(based.key, value, false);
                    });
                co_await std::move(writing);
            } catch (...) {
                failure = std::current_exception();
            }
            if (self)
                self->finishAutosave(based, value, failure);
        });
}

void LibraryWorkspaceModel::finishAutosave(const LibraryEditTicket& based, const LibraryJSON& value,
                                           const std::exception_ptr& failure)
{
    // Cleared before anything else, since the autosave() call at the end would otherwise only set
    // the flag again and return.
    m_autosaving = false;
    // A save meanwhile (leaving the document, an account switch) already wrote what it held.
    const bool current = ticket() == based;
    if (!failure) {
        if (current) {
            // The ticket moves on to the value just written. Without this, dirty() would keep
            // comparing with the old text and the next save would be refused as a changed
            // document.
            m_ticket.set(LibraryEditTicket{based.owner, based.epoch, based.key, value});
            m_error.set(std::nullopt);
        }
        // Typing meanwhile has its own autosave to come.
        if (current && !dirty())
            m_status.set(kSavedLocally);
        // Done even when the editor has moved to another document: the record was written all the
        // same and still has to reach the account.
        m_library->setMessage(kLibrarySaved);
        m_library->requestSync();
    } else if (current) {
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            // The library is gone: there is no one to tell.
        } catch (const std::exception& error) {
            m_error.set(describeError(error));
        }
    }
    // The flag is cleared as it is read, so however many timers fired during the write, they lead
    // to one further attempt, which does nothing if the text is already stored.
    if (std::exchange(m_autosaveAgain, false))
        autosave();
}

void LibraryWorkspaceModel::cancelAutosave()
{
    // Destroys only the waiting timer's context. A background write that has already started is
    // not stopped by this.
    m_autosave.reset();
}

bool LibraryWorkspaceModel::flush()
{
    // Turns save()'s exceptions into an error message and a bool, so callers can use it as a gate:
    // on false they stay where they are and the unsaved text remains in the editor.
    try {
        save();
        return true;
    } catch (const std::exception& failure) {
        m_error.set(describeError(failure));
        return false;
    }
}

void LibraryWorkspaceModel::save()
{
    // The pending timer is dropped first because this call writes the same text now. With nothing
    // to write it returns normally, leaving status and error as they were.
    cancelAutosave();
    if (!dirty())
        return;
    const LibraryEditTicket based = *ticket();
    const LibraryJSON value = editedValue(based.value);
    store(based, value);
    m_ticket.set(LibraryEditTicket{based.owner, based.epoch, based.key, value});
    m_status.set(kSavedLocally);
    m_error.set(std::nullopt);
}

LibraryJSON LibraryWorkspaceModel::editedValue(const LibraryJSON& stored) const
{
    // Writing the text into "content" and dropping "scenes" turns a seeded document's scenes into its body.
    const auto written = [&](LibraryJSON::Object members) {
        members.insert(u"content"_s, LibraryJSON::string(text()));
        members.remove(u"scenes"_s);
        return LibraryJSON::object(std::move(members));
    };
    LibraryJSON::Object members = stored.objectValue();
    // In backup mode only the nested backup object is rewritten, and the document's own content
    // stays as it was. All other members are carried over in both modes.
    if (mode() == kBackup && members.contains(kBackup)) {
        members.insert(kBackup, written(members.value(kBackup).objectValue()));
        return LibraryJSON::object(std::move(members));
    }
    return written(std::move(members));
}

void LibraryWorkspaceModel::persist(const LibraryState& state)
{
    m_library->persistNow(state);
}

void LibraryWorkspaceModel::store(const LibraryEditTicket& ticket, const LibraryJSON& value)
{
    // Works on a copy of the state and hands it to the library only after persist() has returned.
    // If a check or the write throws, the library's state in memory is still the old one.
    LibraryState state = m_library->editableState(ticket.owner, ticket.epoch);
    requireStillStored(state, ticket);
    state.set(ticket.key, value, false);
    persist(state);
    m_library->setState(state);
    m_library->setMessage(kLibrarySaved);
    m_library->requestSync();
}

// Runs before the account changes, while a save to the old owner can still succeed. If it fails,
// the text is kept under that owner, replacing any earlier draft, until accountChanged() takes it
// back. Drafts live in memory only.
void LibraryWorkspaceModel::handOverBeforeSwitch()
{
    if (flush())
        return;
    if (const std::optional<LibraryEditTicket>& held = ticket())
        m_unsavedDrafts.insert(held->owner, UnsavedDraft{*held, text(), navigation(), mode()});
}

// --- opening and following the library ---

void LibraryWorkspaceModel::open(const QString& target, bool force)
{
    // Without force, a failed save cancels the move and keeps the text. With force, unsaved text
    // is dropped, so callers must have flushed already or intend to discard it.
    if (!force && !flush())
        return;
    cancelAutosave();
    // Covers the whole load, so none of the setText() calls below counts as an edit or queues an
    // autosave.
    const Loading loading(m_loading);
    const LibraryRole role = this->role();
    m_navigation.set(navigationVisible(target) ? target : defaultNavigation());
    m_mode.set(kBody);
    m_ticket.set(std::nullopt);
    m_openedSystemDocument.set(std::nullopt);
    m_selection.set(TextRange{});
    m_error.set(std::nullopt);
    // Remembered so that reconcile() can tell that the current role has changed since the document
    // was opened.
    m_openedRole = role.id;

    QString fileName;
    QString key;
    if (navigation() == kProfile)
        fileName = kProfileName;
    else if (navigation() == kHabits)
        fileName = kHabitsName;
    else if (navigation().startsWith(kUserPrefix))
        key = navigation().mid(kUserPrefix.size());
    if (!fileName.isEmpty())
        key = role.id + u'/' + fileName;

    if (!key.isEmpty()) {
        if (!fileName.isEmpty()) {
            // Cuts exactly three characters whatever they are, so the default names need a
            // three-character ending such as ".md".
            m_title.set(fileName.chopped(3));
        } else {
            const std::optional<LibraryState>& state = m_library->state();
            const std::optional<LibraryJSON> stored = state ? state->value(key) : std::nullopt;
            m_title.set((stored ? stringMember(*stored, u"title"_s) : std::nullopt).value_or(u"我的内容"_s));
        }
        std::optional<LibraryEditTicket> opened;
        try {
            opened = currentTicket(key);
        } catch (const std::exception&) {
            // Not editable yet: the template is shown read-only.
        }
        m_ticket.set(opened);
        // Editable exactly when there is a ticket, because without one there would be nothing to
        // check a save against.
        m_isReadonly.set(!opened);
        if (opened) {
            setText(LibraryRules::editableText(opened->value));
        } else {
            // User documents have no template of their own, so the phrases template is shown in
            // their place.
            const QString document = fileName.isEmpty() ? kPhrasesName : fileName;
            setText(LibraryRules::editableText(m_system->snapshot().templateFor(role.baseId, document)));
        }
        return;
    }

    // Reads the navigation set above, so it must stay after that step.
    const std::optional<SystemRoleDocument> document = systemDocument();
    if (!document) {
        m_title.set(u"暂无资料"_s);
        setText(u"当前角色未提供这份资料。"_s);
    } else {
        m_openedSystemDocument.set(document);
        m_title.set(document->title);
        setText(document->content);
    }
    m_isReadonly.set(true);
}

void LibraryWorkspaceModel::reconcile()
{
    // The order of the checks matters: account first, then role, then visibility, and only then
    // the document's content. Each earlier case reopens the editor, which makes the later
    // comparisons pointless.
    const std::optional<LibraryEditTicket> held = ticket();
    const std::optional<QString>& owner = m_library->owner();
    // Not flushed here, because a ticket for another owner or generation no longer belongs to the
    // current account. The text was offered for saving in handOverBeforeSwitch().
    if (held && (!owner || *owner != held->owner || m_library->generation() != held->epoch)) {
        accountChanged();
        return;
    }
    if (m_openedRole != role().id) {
        // When the save fails, the editor stays on the old role's document with its error shown,
        // and the next reconcile() tries again.
        if (!flush())
            return;
        m_dialog.set(std::nullopt);
        open(kProfile, true);
        return;
    }
    if (!navigationVisible(navigation())) {
        if (!flush())
            return;
        m_dialog.set(std::nullopt);
        open(defaultNavigation(), true);
        return;
    }
    // A template withdrawn while its dialog is open closes the dialog, so the user is not left
    // confirming something that submit() would refuse.
    if (dialog() && dialog()->kind == u"template" && !latestTemplateAvailable())
        m_dialog.set(std::nullopt);
    // A system document being read stays as it was opened, even when the snapshot now holds newer
    // content for it.
    if (navigation().startsWith(kSystemPrefix) && openedSystemDocument())
        return;
    // The read-only placeholder is already showing, and reopening before the library is ready
    // could not make it editable.
    if (!held && isReadonly() && !m_library->ready())
        return;
    // Unsaved typing is never replaced by a stored change. If the two conflict, the next save is
    // refused and reports it.
    if (dirty())
        return;
    if (held) {
        const std::optional<LibraryState>& state = m_library->state();
        const std::optional<LibraryJSON> stored = state ? state->value(held->key) : std::nullopt;
        // The stored document changed under an unedited editor, so ticket, title and text are
        // refreshed in place. Unlike open(), this keeps the mode and the selection.
        if (stored && *stored != held->value) {
            const Loading loading(m_loading);
            m_ticket.set(LibraryEditTicket{held->owner, held->epoch, held->key, *stored});
            if (const std::optional<QString> title = stringMember(*stored, u"title"_s))
                m_title.set(*title);
            const LibraryJSON shown = mode() == kBackup ? (*stored)[kBackup].value_or(LibraryJSON()) : *stored;
            setText(LibraryRules::editableText(shown));
            return;
        }
        if (stored)
            return;
    }
    if (navigation().startsWith(kSystemPrefix) && !systemDocument()) {
        open(kProfile, true);
        return;
    }
    // Reached when there was no ticket, so a library that has become ready can now give one, or
    // when the held document is no longer stored.
    open(navigation(), true);
}

void LibraryWorkspaceModel::accountChanged()
{
    m_openedSystemDocument.set(std::nullopt);
    m_dialog.set(std::nullopt);
    const std::optional<QString> owner = m_library->owner();
    // Without a draft for this owner the profile opens, as for a fresh start. take() below removes
    // the draft, so it is restored once.
    if (!owner || !m_unsavedDrafts.contains(*owner)) {
        open(kProfile, true);
        return;
    }
    const UnsavedDraft draft = m_unsavedDrafts.take(*owner);
    const Loading loading(m_loading);
    // Combines the new generation with the value the draft was based on. The save is then accepted
    // for the current session, yet still refused if the stored document has changed since.
    m_ticket.set(LibraryEditTicket{*owner, m_library->generation(), draft.ticket.key, draft.ticket.value});
    // Loaded rather than edited, so no autosave starts. The text still differs from the ticket's
    // value, so dirty() holds and reconcile() leaves it alone.
    setText(draft.text);
    m_mode.set(draft.mode);
    m_navigation.set(draft.navigation);
    m_isReadonly.set(false);
    m_title.set(stringMember(draft.ticket.value, u"title"_s).value_or(u"未保存资料"_s));
    const qsizetype slash = draft.ticket.key.indexOf(u'/');
    // The role is the part before the first slash: "retail-sales/user-1" gives "retail-sales". If
    // that is not the current role, the next reconcile() tries to save the draft and then leaves
    // it.
    m_openedRole = slash < 0 ? QString() : draft.ticket.key.left(slash);
    m_error.set(kDraftRestored);
}

void LibraryWorkspaceModel::format(const QString& prefix, const QString& suffix)
{
    if (isReadonly())
        return;
    const QString& current = text();
    const qsizetype n = current.size();
    // The selection may be older than the text, so it is clamped: with 6 characters, location 10
    // becomes 6 and the length 0. For "abcdef" with location 2, length 3 and "**" on both sides,
    // the result is "ab**cde**f".
    const qsizetype start = std::clamp<qsizetype>(selection().location, 0, n);
    const qsizetype length = std::clamp<qsizetype>(selection().length, 0, n - start);
    setText(current.left(start) + prefix + current.mid(start, length) + suffix + current.mid(start + length));
    // Moved past the prefix so that the same characters stay selected: location 2 becomes 4 in
    // that example, and the length stays 3.
    m_selection.set(TextRange{start + prefix.size(), length});
}

// --- dialogs ---

void LibraryWorkspaceModel::show(const QString& kind, const std::optional<QString>& key)
{
    // Saved first so that the ticket taken below includes what was just typed; otherwise
    // confirming the dialog would be refused or would work on older text.
    if (!flush())
        return;
    const LibraryRole role = this->role();
    LibraryDialog shown{
        QUuid::createUuid(), kind, m_library->owner(), m_library->generation(), role.id, {}, {}, {}, {}};
    if (needsTicket(kind)) {
        try {
            shown.ticket = currentTicket(key);
        } catch (const std::exception& failure) {
            m_error.set(describeError(failure));
            return;
        }
        const LibraryEditTicket& about = *shown.ticket;
        shown.title = stringMember(about.value, u"title"_s).value_or(QString());
        if (kind == u"template") {
            if (!templateAvailable(about.key)) {
                m_error.set(kNoTemplate);
                return;
            }
            shown.preview = m_system->snapshot().templateFor(role.baseId, lastPiece(about.key));
        } else if (kind == kBackup) {
            // A document without a backup leaves the preview empty, and submit() then refuses the
            // confirmation.
            shown.preview = about.value[kBackup];
        } else if (kind == u"remote") {
            // Keeps the account's version as the user sees it, so submit() can tell whether a
            // different one has arrived since.
            if (const std::optional<LibraryState>& state = m_library->state()) {
                const auto entry = state->entries.constFind(about.key);
                if (entry != state->entries.cend())
                    shown.remote = entry->remote;
            }
        }
    }
    m_dialog.set(shown);
}

void LibraryWorkspaceModel::checkDialog(const LibraryDialog& dialog) const
{
    // Throws on a mismatch, before submit() or editBackup() has changed anything.
    if (m_library->generation() != dialog.epoch || m_library->owner() != dialog.owner || role().id != dialog.role)
        throw LibraryFailure::accountChanged();
}

void LibraryWorkspaceModel::submit(LibraryDialog dialog, const QString& name, const QString& kind)
{
    // The dialog is a parameter of its own, so its ticket and preview stay usable after m_dialog
    // has been cleared. When a step throws, m_dialog is still set and the dialog stays open.
    checkDialog(dialog);
    if (dialog.kind == u"create") {
        const QString key = m_library->createContent(dialog.role, name, kind);
        m_dialog.set(std::nullopt);
        open(kUserPrefix + key, false);
        return;
    }
    if (dialog.kind == u"rename") {
        if (!dialog.ticket)
            throw LibraryFailure::notReady();
        const LibraryEditTicket& about = *dialog.ticket;
        // Only keys containing "/user-" belong to documents the user created; the default ones
        // have fixed names that other code looks up.
        if (!about.key.contains(u"/user-"))
            throw LibraryFailure::invalid(kFixedName);
        const QString title = name.trimmed();
        // Measured after trimming, so a name of blanks counts 0 and is refused, 60 is accepted and
        // 61 is not.
        const qsizetype length = TextCharacters::count(title);
        if (length < 1 || length > kMaximumTitleLength)
            throw LibraryFailure::invalid(kBadTitle);
        LibraryJSON::Object members = about.value.objectValue();
        members.insert(u"title"_s, LibraryJSON::string(title));
        store(about, LibraryJSON::object(std::move(members)));
        m_dialog.set(std::nullopt);
        // The stored value now differs from the editor's ticket, so reconcile() picks up the new
        // title and value if this document is open.
        reconcile();
        return;
    }
    if (dialog.kind == u"delete") {
        if (!dialog.ticket)
            throw LibraryFailure::notReady();
        const LibraryEditTicket& about = *dialog.ticket;
        m_library->deleteContent(about.key, about.value, about.owner, about.epoch);
        m_dialog.set(std::nullopt);
        // Forced, because flushing would try to save text into the document that was just deleted.
        if (ticket() && ticket()->key == about.key)
            open(kProfile, true);
        return;
    }
    if (dialog.kind == u"template" || dialog.kind == kBackup) {
        if (!dialog.ticket || !dialog.preview)
            throw LibraryFailure::notReady();
        const LibraryEditTicket& about = *dialog.ticket;
        const bool applyingTemplate = dialog.kind == u"template";
        if (applyingTemplate && !templateAvailable(about.key))
            throw LibraryFailure::invalid(kTemplateWithdrawn);
        // Applies the preview captured when the dialog opened, so the user gets the content that
        // was shown and not a newer template.
        const LibraryJSON changed = LibraryDocumentMutation::apply(applyingTemplate ? u"template"_s : u"restore"_s,
                                                                   about.value, dialog.preview);
        store(about, changed);
        m_dialog.set(std::nullopt);
        // Forced, so the replaced text is loaded from the store and the editor returns to the body
        // even if a backup was being edited.
        open(navigation(), true);
        return;
    }
    if (dialog.kind == u"remote") {
        if (!dialog.ticket)
            throw LibraryFailure::editorChanged();
        const LibraryEditTicket& about = *dialog.ticket;
        const std::optional<LibraryState>& current = m_library->state();
        const std::optional<LibraryJSON> stored = current ? current->value(about.key) : std::nullopt;
        // Compared here as well, since resolve() works by key alone and would not notice a local
        // change made while the dialog was open.
        if (!stored || *stored != about.value)
            throw LibraryFailure::editorChanged();
        const auto entry = current->entries.constFind(about.key);
        const std::optional<LibraryRemoteEntry> remote =
            entry != current->entries.cend() ? entry->remote : std::optional<LibraryRemoteEntry>();
        // The account's version changed again while the dialog was open: the user confirmed another one.
        if (remote != dialog.remote)
            throw LibraryFailure::editorChanged();
        LibraryState state = m_library->editableState(about.owner, about.epoch);
        state.resolve(about.key, false);
        persist(state);
        m_library->setState(state);
        m_library->requestSync();
        m_dialog.set(std::nullopt);
        // Forced, so text based on the replaced local version is not saved over the outcome.
        open(kProfile, true);
    }
}

void LibraryWorkspaceModel::editBackup(LibraryDialog dialog)
{
    checkDialog(dialog);
    const std::optional<LibraryState>& state = m_library->state();
    const std::optional<LibraryJSON> stored =
        dialog.ticket && state ? state->value(dialog.ticket->key) : std::optional<LibraryJSON>();
    const std::optional<LibraryJSON> backup = stored ? (*stored)[kBackup] : std::nullopt;
    // The backup must still exist in an unchanged document, because saving it later rewrites the
    // whole document around it.
    if (!stored || *stored != dialog.ticket->value || !backup)
        throw LibraryFailure::editorChanged();
    const Loading loading(m_loading);
    m_dialog.set(std::nullopt);
    // From here on dirty() and editedValue() work on the backup member, until open() sets the mode
    // back to the body.
    m_mode.set(kBackup);
    setText(LibraryRules::editableText(*backup));
    m_ticket.set(dialog.ticket);
}

void LibraryWorkspaceModel::resolve(const QString& key, bool keep)
{
    // Keeping the local version includes what is still being typed, so that is saved first. When
    // it is not kept, the flush is skipped and the forced open() below drops the unsaved text.
    if (keep && !flush())
        return;
    try {
        const std::optional<QString> owner = m_library->owner();
        if (!owner)
            throw LibraryFailure::notReady();
        LibraryState state = m_library->editableState(*owner, m_library->generation());
        state.resolve(key, keep);
        persist(state);
        m_library->setState(state);
        m_library->requestSync();
    } catch (const std::exception& failure) {
        m_error.set(describeError(failure));
        return;
    }
    open(navigation(), true);
}

// --- import ---

void LibraryWorkspaceModel::setImportFilePicker(std::unique_ptr<ImportFilePicker> picker)
{
    m_picker = std::move(picker);
}

void LibraryWorkspaceModel::beginImport()
{
    if (isReadonly() || !ticket()) {
        m_error.set(kNotEditable);
        return;
    }
    // Unsaved text is stored before the picker appears, so a later failure of the import does not
    // cost the user what was typed.
    if (!flush() || !m_picker || !m_importReader)
        return;
    LibraryImportScope scope;
    try {
        // Taken before the picker is shown, so edits made while choosing a file also count as
        // changes and stop the import.
        scope = captureImportScope();
    } catch (const std::exception&) {
        return;
    }
    m_importing.set(true);
    const QPointer<LibraryWorkspaceModel> self(this);
    m_picker->pick([self, scope](std::optional<QString> path) {
        if (!self)
            return;
        if (!path) {
            // Cancelling ends the import here; with a path, the flag stays set until readImport()
            // has finished.
            self->m_importing.set(false);
            return;
        }
        self->readImport(*path, scope);
    });
}

void LibraryWorkspaceModel::readImport(const QString& path, const LibraryImportScope& scope)
{
    const QPointer<LibraryWorkspaceModel> self(this);
    m_importRead =
        AsyncTask::start([self, scope, path, reader = m_importReader](CancellationToken cancellation) -> QCoro::Task<> {
            // The worker reads the token in this frame, which outlives it: a copy of its own could be the last and
            // delete the token's state, an object of the main thread, on the worker.
            const CancellationToken* token = &cancellation;
            // Named: GCC 12 mishandles temporaries that live across a co_await.
            QFuture<ReadOutcome> reading = QtConcurrent::run([reader, path, token]() -> ReadOutcome {
                try {
                    return reader(path, *token);
                } catch (...) {
                    return std::current_exception();
                }
            });
            const ReadOutcome outcome = co_await reading;
            if (!self)
                co_return;
            try {
                // The worker's exception is thrown again on this side, so read failures and
                // applyImport() failures share the handlers below.
                if (const auto* failure = std::get_if<std::exception_ptr>(&outcome))
                    std::rethrow_exception(*failure);
                self->applyImport(std::get<QString>(outcome), scope);
            } catch (const CancellationError&) {
                // Whoever cancelled the read gave up on it: nothing to tell.
            } catch (const std::exception& failure) {
                self->m_error.set(describeError(failure));
            }
            // Placed after the handlers so that it runs on success, failure and cancellation
            // alike.
            self->m_importing.set(false);
        });
}

LibraryImportScope LibraryWorkspaceModel::captureImportScope()
{
    // flush() comes before the ticket is read, since a save replaces the ticket. A scope taken the
    // other way round would hold the old value and fail the later comparison.
    if (isReadonly() || !flush() || !ticket())
        throw LibraryFailure::notReady();
    return LibraryImportScope{*ticket(), m_editSerial, mode(), navigation()};
}

void LibraryWorkspaceModel::applyImport(const QString& text, const LibraryImportScope& scope)
{
    const std::optional<QString>& owner = m_library->owner();
    const std::optional<LibraryState>& state = m_library->state();
    const std::optional<LibraryJSON> stored = state ? state->value(scope.ticket.key) : std::nullopt;
    // All conditions must hold together. The serial catches typing that the value comparison
    // cannot: if it was 7 at the start and the user types one character and deletes it, it is 9
    // and the import is refused.
    const bool unchanged = owner && *owner == scope.ticket.owner && m_library->generation() == scope.ticket.epoch &&
                           navigation() == scope.navigation && mode() == scope.mode && m_editSerial == scope.serial &&
                           ticket() && ticket()->key == scope.ticket.key && ticket()->value == scope.ticket.value &&
                           stored && *stored == scope.ticket.value && !isReadonly();
    if (!unchanged)
        throw LibraryFailure::editorChanged();
    // Runs outside a Loading scope, so it counts as an edit and queues an autosave, which the
    // save() below cancels by writing at once.
    setText(text);
    // The save's own failure (the size limit, the cache) says what went wrong; the text stays, unsaved.
    try {
        save();
    } catch (const std::exception& failure) {
        m_error.set(describeError(failure));
        throw;
    }
}
