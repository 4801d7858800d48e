#pragma once

#include "app/store/Published.h"
#include "domain/library/LibraryEditTicket.h"
#include "domain/library/SystemRoleDocument.h"
#include "domain/library/TextRange.h"

#include <QObject>
#include <QString>

#include <optional>

class AccountLibraryController;
class SystemContentController;

// The editor of the role documents: which document of the current role is open, its text and the ticket of
// the stored version that text was based on; saves after a pause in typing and follows synchronisation, role
// changes and account switches. Owns no storage. Main thread.
class LibraryWorkspaceModel : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryWorkspaceModel)
public:
    LibraryWorkspaceModel(AccountLibraryController* library, SystemContentController* system,
                          QObject* parent = nullptr);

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
    const QString& status() const { return m_status.get(); }
    bool importing() const { return m_importing.get(); }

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
    AccountLibraryController* const m_library;
    SystemContentController* const m_system;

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
    Published<bool> m_importing{false, [this] { Q_EMIT importingChanged(); }};

    bool m_loading = false;
    int m_editSerial = 0;
};
