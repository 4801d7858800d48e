#pragma once

#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

class AccountLibraryController;
class LibraryBorder;
class LibraryLinkButton;
class LibraryMarkdownView;
class LibraryReplacementPanel;
class LibraryWorkspaceModel;
class OneLineLabel;
class QAbstractButton;
class QLabel;
class QPushButton;
class QStackedWidget;
class RolesConflictBanner;
class RolesFormattingToolbar;
class WrappingLabel;

// The right-hand part of the roles page: the open document's title and what may be done with it, the Markdown
// editor under its formatting toolbar (or the replacement rules in its place), the last error, the conflict
// banners of the role list and of the open document, and the status line with its links, the character count and
// the save and sync state. It keeps nothing of its own: it follows the workspace model and the library and sends
// every action to the model. What a change touches is drawn once, on the next turn of the event loop: a
// keystroke redraws the count and the sync state only. Main thread.
class RolesEditorPane : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesEditorPane)
public:
    static constexpr int buttonLabelWidth = 72;

    RolesEditorPane(AccountLibraryController* library, LibraryWorkspaceModel* model, QWidget* parent = nullptr);

    OneLineLabel* titleLabel() const { return m_title; }
    WrappingLabel* subtitleLabel() const { return m_subtitle; }
    QPushButton* importButton() const { return m_import; }
    QPushButton* saveButton() const { return m_save; }
    LibraryBorder* editorCard() const { return m_card; }
    RolesFormattingToolbar* toolbar() const { return m_toolbar; }
    LibraryMarkdownView* editor() const { return m_editor; }
    LibraryReplacementPanel* replacementPanel() const { return m_replacementPanel; }
    WrappingLabel* errorLine() const { return m_error; }
    RolesConflictBanner* rolesBanner() const { return m_rolesBanner; }
    RolesConflictBanner* documentBanner() const { return m_documentBanner; }
    QLabel* descriptionLabel() const { return m_description; }
    LibraryLinkButton* templateLink() const { return m_templateLink; }
    LibraryLinkButton* backupLink() const { return m_backupLink; }
    LibraryLinkButton* bodyLink() const { return m_bodyLink; }
    QLabel* countLabel() const { return m_count; }
    QWidget* syncDot() const { return m_dot; }
    OneLineLabel* syncLabel() const { return m_syncText; }
    // Whether the dot shows orange (saving or synchronising) rather than green.
    bool syncPending() const { return m_pending; }

    // The pane's controls that Tab reaches, in reading order.
    QList<QWidget*> focusOrder() const;

private:
    enum Part : unsigned {
        titleBar = 1U << 0,
        document = 1U << 1,
        errorText = 1U << 2,
        banners = 1U << 3,
        statusText = 1U << 4,
        count = 1U << 5,
        syncState = 1U << 6,
        everything = (1U << 7) - 1,
    };

    void touch(unsigned parts);
    void redraw();
    void drawTitleBar(bool replacements);
    void drawDocument(const std::optional<QList<CorrectionEntry>>& replacements);
    void drawBanners();
    void drawStatusText(bool replacements);
    void drawSyncState();
    void setRules(const QList<CorrectionEntry>& rules);

    QPointer<AccountLibraryController> m_library;
    QPointer<LibraryWorkspaceModel> m_model;
    unsigned m_dirtyParts = 0;
    bool m_redrawQueued = false;
    bool m_pending = false;
    std::optional<QList<CorrectionEntry>> m_rules;
    // The text counted last and its number of characters.
    QString m_counted;
    qsizetype m_characters = 0;

    OneLineLabel* m_title;
    WrappingLabel* m_subtitle;
    QPushButton* m_import;
    QPushButton* m_save;
    QStackedWidget* m_documentArea;
    LibraryBorder* m_card;
    RolesFormattingToolbar* m_toolbar;
    LibraryMarkdownView* m_editor;
    LibraryReplacementPanel* m_replacementPanel;
    WrappingLabel* m_error;
    RolesConflictBanner* m_rolesBanner;
    RolesConflictBanner* m_documentBanner;
    QLabel* m_description;
    LibraryLinkButton* m_templateLink;
    LibraryLinkButton* m_backupLink;
    LibraryLinkButton* m_bodyLink;
    QLabel* m_count;
    QWidget* m_dot;
    OneLineLabel* m_syncText;
};
