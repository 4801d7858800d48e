#pragma once

#include "app/library/LibraryDialog.h"
#include "domain/library/TextRange.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class LibraryMarkdownView;
class LibraryRoleManager;
class LibraryWorkspaceModel;
class MacModalCloseButton;
class QLineEdit;
class QPushButton;
class WrappingLabel;

// The card's content for one dialog of the library editor: the header (close button, title and, in the role
// manager, "添加角色"), the body of the dialog's kind, the error line of the last failed action and, except in
// the role manager, the row of buttons. Its state (the name typed, the content kind chosen, the error, whether
// the confirmation is armed, the role manager's modes) belongs to this one dialog: a new dialog gets a new
// surface. Every action that changes data goes through act(), so a failure shows its text and never closes the
// dialog. Template and backup confirm in two steps: the first press only arms the confirmation. Fixed width by
// kind; its height follows its content. Main thread.
class LibraryDialogSurface : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryDialogSurface)
public:
    static constexpr int padding = 24;
    static constexpr int spacing = 18;

    // `layer` is the dialog layer the surface is shown in (Escape is watched for its window).
    LibraryDialogSurface(LibraryWorkspaceModel* model, LibraryDialog dialog, QWidget* layer, QWidget* parent = nullptr);

    // The card's width for a kind of dialog.
    static int cardWidth(const QString& kind);
    // The dialogs' secondary text and their buttons (the role manager's too).
    static WrappingLabel* secondaryText(const QString& text, int pixels, QWidget* parent);
    static QPushButton* libraryButton(const QString& text, bool primary, QWidget* parent);
    static QString title(const QString& kind);
    static QString confirmLabel(const QString& kind, bool confirmed);

    const LibraryDialog& dialog() const { return m_dialog; }
    LibraryWorkspaceModel* model() const;
    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const QString& kind() const { return m_kind; }
    const std::optional<QString>& error() const { return m_error; }
    bool confirmed() const { return m_confirmed; }

    // Runs an action that changes data: a failure shows its text in the error line, a success clears it. True
    // when the action went through.
    bool act(const std::function<void()>& action);
    // Closes the dialog (the model holds none any more).
    void close();
    // The confirm button's press.
    void submit();
    // Escape: leaves an inline role rename, else closes the dialog.
    void dismiss();
    // Puts the keyboard focus into the card: into the name field where there is one.
    void takeFocus();

    MacModalCloseButton* closeButton() const { return m_close; }
    QLineEdit* nameField() const { return m_nameField; }
    // The create dialog's two name chips.
    QList<QPushButton*> chips() const { return m_chips; }
    LibraryMarkdownView* preview() const { return m_preview; }
    WrappingLabel* warningLabel() const { return m_warning; }
    WrappingLabel* errorLabel() const { return m_errorLabel; }
    // Null where the kind has none.
    QPushButton* editBackupButton() const { return m_editBackup; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* addRoleButton() const { return m_addRole; }
    LibraryRoleManager* roleManager() const { return m_roles; }
    // The remote dialog's account version, while there is one.
    WrappingLabel* remoteText() const { return m_remoteText; }

private:
    QWidget* makeNameEditor();
    QWidget* makePreview();
    QWidget* makeRemote();
    void setError(const std::optional<QString>& error);
    // The armed confirmation's warning.
    QString warning() const;

    QPointer<LibraryWorkspaceModel> m_model;
    const LibraryDialog m_dialog;

    QString m_name;
    QString m_kind = QStringLiteral("phrases");
    std::optional<QString> m_error;
    bool m_confirmed = false;
    TextRange m_range;

    MacModalCloseButton* m_close = nullptr;
    QPushButton* m_addRole = nullptr;
    QLineEdit* m_nameField = nullptr;
    QList<QPushButton*> m_chips;
    LibraryMarkdownView* m_preview = nullptr;
    WrappingLabel* m_warning = nullptr;
    WrappingLabel* m_remoteText = nullptr;
    LibraryRoleManager* m_roles = nullptr;
    WrappingLabel* m_errorLabel = nullptr;
    QPushButton* m_editBackup = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
};
