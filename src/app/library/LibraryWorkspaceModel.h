#pragma once

#include "app/library/ImportFilePicker.h"
#include "app/library/LibraryDialog.h"
#include "app/library/LibraryImportScope.h"
#include "app/store/Published.h"
#include "domain/core/AsyncTask.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/LibraryEditTicket.h"
#include "domain/library/LibraryRole.h"
#include "domain/library/SystemRoleDocument.h"
#include "domain/library/TextRange.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AccountLibraryController;
class Clock;
class SystemContentController;
struct LibraryState;

// The editor of the role documents: which document of the current role is open, its text and the ticket of
// the stored version that text was based on; saves after a pause in typing and follows synchronisation, role
// changes and account switches. Owns no storage. Main thread.
class LibraryWorkspaceModel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryWorkspaceModel)
public:
    // The input of a document whose save failed just before an account switch, kept for that account.
    struct UnsavedDraft
    {
        LibraryEditTicket ticket;
        QString text;
        QString navigation;
        QString mode;

        friend bool operator==(const UnsavedDraft&, const UnsavedDraft&) = default;
    };
    // Turns the picked file into the text to import; throws LibraryFailure or the platform's error, and
    // CancellationError soon after `cancellation` is cancelled. Runs on the thread pool.
    using ImportReader = std::function<QString(const QString& path, const CancellationToken& cancellation)>;

    // The pause in typing after which the text is saved.
    static constexpr std::chrono::milliseconds autosaveDelay{700};

    // Installs the before-account-switch hook on `library`, replacing any earlier one.
    LibraryWorkspaceModel(AccountLibraryController* library, SystemContentController* system, Clock& clock,
                          QObject* parent = nullptr);
    ~LibraryWorkspaceModel() override;

    AccountLibraryController* library() const { return m_library; }
    SystemContentController* system() const { return m_system; }

    const QString& navigation() const { return m_navigation.get(); }
    const std::optional<SystemRoleDocument>& openedSystemDocument() const { return m_openedSystemDocument.get(); }
    const std::optional<LibraryEditTicket>& ticket() const { return m_ticket.get(); }
    const QString& mode() const { return m_mode.get(); }
    bool isReadonly() const { return m_isReadonly.get(); }
    const QString& title() const { return m_title.get(); }
    const QString& text() const { return m_text.get(); }
    // Every assignment, equal text included, counts as an edit unless the model itself is loading.
    void setText(const QString& text);
    const TextRange& selection() const { return m_selection.get(); }
    void setSelection(const TextRange& selection) { m_selection.set(selection); }
    const std::optional<QString>& error() const { return m_error.get(); }
    // The roles page shows a refused role change here.
    void setError(const std::optional<QString>& error) { m_error.set(error); }
    const QString& status() const { return m_status.get(); }
    const std::optional<LibraryDialog>& dialog() const { return m_dialog.get(); }
    // The dialog views close the dialog by setting nothing.
    void setDialog(const std::optional<LibraryDialog>& dialog) { m_dialog.set(dialog); }
    bool importing() const { return m_importing.get(); }
    // Rises with every edit; an import refuses its text once it moved.
    qint64 editSerial() const { return m_editSerial; }

    // Derived afresh on every read.
    // The current role of the library, or the built-in retail role without one.
    LibraryRole role() const;
    // The library's roles, or the four built-in roles when it lists none.
    QList<LibraryRole> roles() const;
    // The role's visible capability documents outside the personal group.
    QList<SystemRoleDocument> capabilities() const;
    // The system document the navigation names, among the capabilities and the role's supplements.
    std::optional<SystemRoleDocument> systemDocument() const;
    // The rules of the opened system document when it is the role's replacement document.
    std::optional<QList<CorrectionEntry>> replacements() const;
    // The editable text differs from the ticket's stored version (its backup in mode "backup").
    bool dirty() const;
    // The role's phrases document first, then its user documents in key order; live, readable entries only.
    QStringList userKeys() const;
    bool latestTemplateAvailable() const;

    // Opens a navigation target: "profile", "habits", "user:<key>" or "system:<id>". Without `force`, only after a
    // successful flush().
    void open(const QString& target, bool force);
    // Saves the text when it is dirty; false, with the error shown, when the save failed.
    bool flush();
    // Follows a changed library, role or system content; never replaces unsaved input.
    void reconcile();
    // After an account switch: restores the new account's kept draft once, else opens the profile.
    void accountChanged();
    // Wraps the selection in the markers; the selected text stays selected between them.
    void format(const QString& prefix, const QString& suffix);
    // A fresh ticket for `key` (nothing: the open document's). Throws notReady.
    LibraryEditTicket currentTicket(const std::optional<QString>& key = std::nullopt) const;
    bool navigationVisible(const QString& target) const;
    QString defaultNavigation() const;
    // Whether an official template exists for the document of `key`.
    bool templateAvailable(const QString& key) const;
    // Schedules the autosave, cancelling a pending one. The autosave writes without holding up the event loop: the
    // text counts as saved once the write is done; a save asked for meanwhile (flush()) writes and waits as ever.
    void queueSave();

    // Opens a dialog of `kind` ("create", "rename", "delete", "roles", "template", "backup", "remote") for `key`
    // (nothing: the open document) after a successful flush(); a failure is shown through error() instead.
    void show(const QString& kind, const std::optional<QString>& key = std::nullopt);
    // Throws accountChanged when the account, the library generation or the role changed since the dialog opened.
    void checkDialog(const LibraryDialog& dialog) const;
    // Confirms the dialog: `name` is the create and rename dialogs' field, `kind` the create dialog's content kind.
    // Throws; the dialog then stays open. The dialog is taken by value: the caller may pass the published one,
    // which a confirmation clears.
    void submit(LibraryDialog dialog, const QString& name, const QString& kind);
    // Switches the editor to the backup of the dialog's document. Throws.
    void editBackup(LibraryDialog dialog);
    // Settles the synchronisation conflict of `key`, keeping the local version or taking the account's; a failure
    // is shown through error().
    void resolve(const QString& key, bool keep);

    // Asks for a file through the installed picker and imports it into the open document.
    void beginImport();
    // What an import now would be for. Throws notReady when nothing editable is open or the open text can't be saved.
    LibraryImportScope captureImportScope();
    // Puts the text in place and saves it, only while nothing changed since `scope` was taken (else throws
    // editorChanged). A failed save throws its own failure, the text staying in the editor, unsaved.
    void applyImport(const QString& text, const LibraryImportScope& scope);
    // Nothing is asked for until the views install a picker.
    void setImportFilePicker(std::unique_ptr<ImportFilePicker> picker);
    // LibraryDocumentImport::read unless a test gives its own.
    void setImportReader(ImportReader reader) { m_importReader = std::move(reader); }
    // Quitting: an import still being read stops, since the application's exit waits for the pool's threads.
    void cancelImport();

Q_SIGNALS:
    void navigationChanged();
    void openedSystemDocumentChanged();
    void ticketChanged();
    void modeChanged();
    void isReadonlyChanged();
    void titleChanged();
    void textChanged();
    void selectionChanged();
    void errorChanged();
    void statusChanged();
    void dialogChanged();
    void importingChanged();

private:
    // Saves like flush() but throws the failure, leaving the error line alone.
    void save();
    // The open document's value with `text` written in: into the backup in mode "backup" when there is one.
    LibraryJSON editedValue(const LibraryJSON& stored) const;
    // The one write sequence of the editor: the library of the ticket's owner and generation, still storing the
    // ticket's value, takes `value`; persisted (a failure blocks the library), published, synchronised.
    void store(const LibraryEditTicket& ticket, const LibraryJSON& value);
    // Persists through the library; a failure blocks it and is rethrown.
    void persist(const LibraryState& state);
    void cancelAutosave();
    // The pause in typing ended: checks as save() does, then writes through the library's writer and returns; at
    // most one such write at a time, another following when the pause ended again meanwhile.
    void autosave();
    void finishAutosave(const LibraryEditTicket& based, const LibraryJSON& value, const std::exception_ptr& failure);
    // The before-account-switch hook: save, or keep the input as a draft of its account.
    void handOverBeforeSwitch();
    void readImport(const QString& path, const LibraryImportScope& scope);

    AccountLibraryController* const m_library;
    SystemContentController* const m_system;
    Clock& m_clock;

    Published<QString> m_navigation{QStringLiteral("profile"), [this] { Q_EMIT navigationChanged(); }};
    Published<std::optional<SystemRoleDocument>> m_openedSystemDocument{
        std::nullopt, [this] { Q_EMIT openedSystemDocumentChanged(); }};
    Published<std::optional<LibraryEditTicket>> m_ticket{std::nullopt, [this] { Q_EMIT ticketChanged(); }};
    Published<QString> m_mode{QStringLiteral("body"), [this] { Q_EMIT modeChanged(); }};
    Published<bool> m_isReadonly{true, [this] { Q_EMIT isReadonlyChanged(); }};
    Published<QString> m_title{QStringLiteral("角色档案"), [this] { Q_EMIT titleChanged(); }};
    Published<QString> m_text{QString(), [this] { Q_EMIT textChanged(); }};
    Published<TextRange> m_selection{TextRange{}, [this] { Q_EMIT selectionChanged(); }};
    Published<std::optional<QString>> m_error{std::nullopt, [this] { Q_EMIT errorChanged(); }};
    Published<QString> m_status{QString(), [this] { Q_EMIT statusChanged(); }};
    Published<std::optional<LibraryDialog>> m_dialog{std::nullopt, [this] { Q_EMIT dialogChanged(); }};
    Published<bool> m_importing{false, [this] { Q_EMIT importingChanged(); }};

    // The model itself replaces the text: no edit.
    bool m_loading = false;
    // The context of the pending autosave's timer; deleting it cancels the timer.
    std::unique_ptr<QObject> m_autosave;
    // An autosave's write is under way; the pause ended again while it was.
    bool m_autosaving = false;
    bool m_autosaveAgain = false;
    std::optional<AsyncTask> m_autosaveWrite;
    qint64 m_editSerial = 0;
    QString m_openedRole;
    // By account owner; in memory only, for this run.
    QHash<QString, UnsavedDraft> m_unsavedDrafts;
    std::unique_ptr<ImportFilePicker> m_picker;
    ImportReader m_importReader;
    // The running read, cancelled when the model goes: the application's exit waits for the thread pool, so a read
    // must not outlive the editor.
    std::optional<AsyncTask> m_importRead;
};
