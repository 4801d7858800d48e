/*
 * Lays out the pane once, then keeps it in step with the workspace model and the library through a
 * set of dirty bits. Each change signal is mapped to the parts it can affect; touch() gathers the
 * bits and queues one redraw(), which reads the current values and calls the matching draw
 * functions. Signals therefore carry no data into the widgets, and their order within one turn of
 * the event loop does not matter. Clicks go the other way, straight to the model, whose signals
 * then bring the result back.
 */
#include "ui/pages/roles/RolesEditorPane.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "domain/core/TextCharacters.h"
#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryButtonStyle.h"
#include "ui/editor/LibraryLinkButton.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/pages/roles/RolesConflictBanner.h"
#include "ui/pages/roles/LibraryReplacementPanel.h"
#include "ui/pages/roles/RolesFormattingToolbar.h"
#include "ui/pages/roles/RolesPaneTexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int statusPixels = 11;
constexpr int dotSize = 6;

// The sync state's dot.
class SyncDot : public QWidget
{
public:
    explicit SyncDot(QWidget* parent) : QWidget(parent) { setFixedSize(dotSize, dotSize); }

    void setColor(const QColor& color)
    {
        // drawSyncState() sets the colour again on every sync redraw, also while the user types;
        // an unchanged colour costs no repaint.
        if (color == m_color)
            return;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color = FixedColors::systemGreen;
};

QPushButton* titleButton(const QString& text, bool primary, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    LibraryButtonStyle::apply(*button, primary, false);
    // Read after apply(), which sets the button's look and with it the padding. If the style is of
    // another class, 18 px a side is used: 72 + 2 * 18 = 108 px.
    auto* style = qobject_cast<LibraryButtonStyle*>(button->style());
    button->setFixedWidth(RolesEditorPane::buttonLabelWidth + 2 * (style ? style->horizontalPadding() : 18));
    return button;
}

LibraryLinkButton* link(const QString& text, QWidget* parent)
{
    auto* button = new LibraryLinkButton(text, parent);
    button->setFont(TWFonts::system(statusPixels));
    return button;
}

} // namespace

RolesEditorPane::RolesEditorPane(AccountLibraryController* library, LibraryWorkspaceModel* model, QWidget* parent)
    : QWidget(parent), m_library(library), m_model(model)
{
    setObjectName(u"editor"_s);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // The title bar.
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    m_title = new OneLineLabel(this);
    m_title->setObjectName(u"title"_s);
    m_title->setFont(TWFonts::system(14, QFont::DemiBold));
    TWText::setColor(*m_title, TWTokens::mainText);
    m_title->setProperty("auditElided", true);
    titles->addWidget(m_title);
    m_subtitle = new WrappingLabel(this);
    m_subtitle->setObjectName(u"subtitle"_s);
    m_subtitle->setFont(TWFonts::system(11));
    TWText::setColor(*m_subtitle, TWTokens::secondaryText);
    titles->addWidget(m_subtitle);
    titleRow->addLayout(titles, 1);
    m_import = titleButton(u"导入"_s, true, this);
    m_import->setObjectName(u"importButton"_s);
    m_save = titleButton(u"保存"_s, false, this);
    m_save->setObjectName(u"saveButton"_s);
    titleRow->addWidget(m_import);
    titleRow->addWidget(m_save);
    column->addLayout(titleRow);

    // The document: the editor card, or the replacement rules.
    m_documentArea = new QStackedWidget(this);
    m_documentArea->setObjectName(u"document"_s);
    auto* cardContent = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardContent);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(0);
    m_toolbar = new RolesFormattingToolbar(model, cardContent);
    m_toolbar->setObjectName(u"formattingToolbar"_s);
    cardColumn->addWidget(m_toolbar);
    m_editor = new LibraryMarkdownView(cardContent);
    m_editor->setObjectName(u"markdownEditor"_s);
    m_editor->setAccessibleName(u"资料正文"_s);
    cardColumn->addWidget(m_editor, 1);
    m_card = libraryBorder(cardContent, m_documentArea);
    m_card->setObjectName(u"editorCard"_s);
    // The first widget added to a stacked widget becomes the current one, so the card is in front
    // until drawDocument() chooses.
    m_documentArea->addWidget(m_card);
    m_replacementPanel = new LibraryReplacementPanel(m_documentArea);
    m_replacementPanel->setObjectName(u"replacementPanel"_s);
    m_documentArea->addWidget(m_replacementPanel);
    column->addWidget(m_documentArea, 1);

    m_error = new WrappingLabel(this);
    m_error->setObjectName(u"errorLine"_s);
    m_error->setFont(TWFonts::system(12));
    TWText::setColor(*m_error, FixedColors::systemRed);
    m_error->setSelectable(true);
    column->addWidget(m_error);

    m_rolesBanner = new RolesConflictBanner(u"角色列表存在同步冲突"_s, this);
    m_rolesBanner->setObjectName(u"rolesConflict"_s);
    column->addWidget(m_rolesBanner);
    m_documentBanner = new RolesConflictBanner(u"其他设备已修改此资料，两份内容均保留"_s, this);
    m_documentBanner->setObjectName(u"documentConflict"_s);
    column->addWidget(m_documentBanner);

    // The status line.
    auto* status = new QHBoxLayout;
    status->setSpacing(4);
    m_description = TWText::label({}, TWFonts::system(statusPixels), TWTokens::secondaryText, this);
    m_description->setObjectName(u"statusDescription"_s);
    status->addWidget(m_description);
    m_templateLink = link(u"查看最新模板"_s, this);
    m_backupLink = link(u"查看备份"_s, this);
    m_bodyLink = link(u"返回正文"_s, this);
    status->addWidget(m_templateLink);
    status->addWidget(m_backupLink);
    status->addWidget(m_bodyLink);
    // The stretch keeps the description and the links at the left and pushes the count, the dot
    // and the sync text to the right end.
    status->addStretch(1);
    m_count = TWText::label({}, TWFonts::system(statusPixels), TWTokens::secondaryText, this);
    m_count->setObjectName(u"count"_s);
    status->addWidget(m_count);
    // 12 px before the dot: 8 of its own and the row's 4.
    status->addSpacing(4);
    m_dot = new SyncDot(this);
    m_dot->setObjectName(u"syncDot"_s);
    status->addWidget(m_dot);
    m_syncText = new OneLineLabel(this);
    m_syncText->setObjectName(u"syncText"_s);
    m_syncText->setFont(TWFonts::system(statusPixels));
    TWText::setColor(*m_syncText, TWTokens::secondaryText);
    m_syncText->setProperty("auditElided", true);
    m_syncText->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    status->addWidget(m_syncText, 0);
    column->addLayout(status);

    // What the controls call.
    connect(m_import, &QPushButton::clicked, this, [this] {
        // m_model is a QPointer and turns null when the model is destroyed; from then on a click
        // does nothing. The other handlers check it for the same reason.
        if (m_model)
            m_model->beginImport();
    });
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->flush();
    });
    connect(m_templateLink, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->show(u"template"_s);
    });
    connect(m_backupLink, &QAbstractButton::clicked, this, [this] {
        if (m_model)
            m_model->show(u"backup"_s);
    });
    connect(m_bodyLink, &QAbstractButton::clicked, this, [this] {
        // Going back to the body opens the navigation entry that is already current once more.
        if (m_model)
            m_model->open(m_model->navigation(), false);
    });
    // One pair of handlers serves both banners, because the banner passes the key it was given in
    // present(). Keeping the local text resolves the conflict at once; choosing the account's text
    // first shows the remote version and resolves nothing here.
    for (RolesConflictBanner* banner : {m_rolesBanner, m_documentBanner}) {
        connect(banner, &RolesConflictBanner::keepLocalRequested, this, [this](const QString& key) {
            if (m_model)
                m_model->resolve(key, true);
        });
        connect(banner, &RolesConflictBanner::useAccountRequested, this, [this](const QString& key) {
            if (m_model)
                m_model->show(u"remote"_s, key);
        });
    }

    // What each change touches.
    const auto on = [this](auto* sender, auto signal, unsigned parts) {
        // The slot just records the parts. With this as the context object, the connection ends
        // when the pane is destroyed.
        connect(sender, signal, this, [this, parts] { touch(parts); });
    };
    using Model = LibraryWorkspaceModel;
    on(model, &Model::navigationChanged, titleBar | statusText);
    // Another document can differ in its title, body, conflict, links and count alike, so the
    // whole pane is marked.
    on(model, &Model::openedSystemDocumentChanged, everything);
    on(model, &Model::ticketChanged, banners | statusText | syncState);
    on(model, &Model::modeChanged, titleBar | statusText);
    // Being read-only decides whether the toolbar, the dot and the sync text are shown and whether
    // import and save are enabled, hence the four parts.
    on(model, &Model::isReadonlyChanged, titleBar | document | statusText | syncState);
    on(model, &Model::titleChanged, titleBar);
    on(model, &Model::textChanged, count | syncState);
    // A failed save may have blocked the library: readiness changes the status line too.
    on(model, &Model::errorChanged, errorText | statusText);
    on(model, &Model::importingChanged, titleBar);
    using Library = AccountLibraryController;
    // The library's state holds the remote entries behind the banners, so they have to be looked
    // up again along with the status.
    on(library, &Library::stateChanged, banners | statusText | syncState);
    on(library, &Library::generationChanged, everything);
    on(library, &Library::messageChanged, syncState);
    on(library, &Library::syncingChanged, syncState);

    m_editor->bind(model);
    // The first redraw runs directly, not through the queue, so the widgets have their contents
    // when the constructor returns. The bits must be set first: redraw() does nothing without
    // them.
    m_dirtyParts = everything;
    redraw();
}

QList<QWidget*> RolesEditorPane::focusOrder() const
{
    // Hidden controls are listed too, since what is visible changes with the document; Qt passes
    // over hidden widgets when Tab is pressed.
    return {m_import,
            m_save,
            m_editor,
            m_rolesBanner->disclosure(),
            m_rolesBanner->keepButton(),
            m_rolesBanner->useAccountButton(),
            m_documentBanner->disclosure(),
            m_documentBanner->keepButton(),
            m_documentBanner->useAccountButton(),
            m_templateLink,
            m_backupLink,
            m_bodyLink};
}

void RolesEditorPane::touch(unsigned parts)
{
    // The bits add up until the redraw takes them. A navigation change (1 + 16) followed by a text
    // change (32 + 64) leaves 113, drawn by a single queued call.
    m_dirtyParts |= parts;
    if (m_redrawQueued)
        return;
    m_redrawQueued = true;
    QMetaObject::invokeMethod(this, &RolesEditorPane::redraw, Qt::QueuedConnection);
}

void RolesEditorPane::redraw()
{
    // The flag is cleared and the bits are taken before anything is drawn, so a touch() made while
    // drawing queues another redraw instead of being lost.
    m_redrawQueued = false;
    const unsigned parts = std::exchange(m_dirtyParts, 0U);
    // The model and the library are held weakly; once either is gone the pane keeps what it last
    // showed.
    if (!m_model || !m_library || parts == 0)
        return;
    // Parsed once per redraw, and only for the parts that depend on it.
    std::optional<QList<CorrectionEntry>> replacements;
    if (parts & (titleBar | document | statusText | count))
        replacements = m_model->replacements();
    // A list with no rules in it still counts as rules; an empty optional is what selects the
    // Markdown editor.
    const bool hasRules = replacements.has_value();
    if (parts & titleBar)
        drawTitleBar(hasRules);
    if (parts & document)
        drawDocument(replacements);
    if (parts & errorText) {
        const std::optional<QString>& error = m_model->error();
        m_error->setText(error.value_or(QString()));
        m_error->setVisible(error.has_value());
    }
    if (parts & banners)
        drawBanners();
    if (parts & statusText)
        drawStatusText(hasRules);
    if (parts & count) {
        // Counted again only where the text changed since the last count: a keystroke costs a few characters.
        const QString& text = m_model->text();
        // recount() needs the earlier text and its count as a matching pair, so m_counted is
        // replaced after the call and never apart from m_characters. The pair starts as an empty
        // text with 0 characters.
        m_characters = TextCharacters::recount(m_counted, m_characters, text);
        m_counted = text;
        m_count->setText(RolesPaneTexts::count(replacements, m_characters));
    }
    if (parts & syncState)
        drawSyncState();
}

void RolesEditorPane::drawTitleBar(bool replacements)
{
    const QString title = RolesPaneTexts::title(m_model->title(), m_model->mode());
    m_title->setText(TWText::oneLine(title));
    // The label gets the title with its line breaks flattened, while the tooltip is made from the
    // title as it is.
    m_title->setToolTip(TWText::plainToolTip(title));
    m_subtitle->setText(RolesPaneTexts::subtitle(replacements, m_model->isReadonly(), m_model->navigation()));
    // A rules document has neither button. Otherwise a read-only document disables both, and a
    // running import disables the import button alone.
    m_import->setVisible(!replacements);
    m_save->setVisible(!replacements);
    m_import->setEnabled(!m_model->isReadonly() && !m_model->importing());
    m_save->setEnabled(!m_model->isReadonly());
}

void RolesEditorPane::drawDocument(const std::optional<QList<CorrectionEntry>>& replacements)
{
    if (replacements) {
        setRules(*replacements);
        m_documentArea->setCurrentWidget(m_replacementPanel);
        return;
    }
    // Forgetting the rules on the way out makes setRules() hand them to the panel again the next
    // time, even if they are the same.
    m_rules.reset();
    m_documentArea->setCurrentWidget(m_card);
    m_toolbar->setVisible(!m_model->isReadonly());
}

void RolesEditorPane::setRules(const QList<CorrectionEntry>& rules)
{
    // An empty optional differs from any list, even an empty one, so the first call after a reset
    // always reaches the panel. After that, equal rules are not set again.
    if (m_rules == rules)
        return;
    m_rules = rules;
    m_replacementPanel->setRules(rules);
}

void RolesEditorPane::drawBanners()
{
    const std::optional<LibraryState>& state = m_library->state();
    // Gives nothing in three cases: the library has no state, the state has no entry for the key,
    // or the entry has no remote version. In each of them the banner is hidden.
    const auto remoteOf = [&state](const QString& key) -> std::optional<LibraryRemoteEntry> {
        if (!state)
            return std::nullopt;
        const auto entry = state->entries.constFind(key);
        return entry == state->entries.cend() ? std::nullopt : entry->remote;
    };
    // The role list has a fixed key, so its banner appears whichever document is open.
    const std::optional<LibraryRemoteEntry> roles = remoteOf(u"roles"_s);
    m_rolesBanner->setVisible(roles.has_value());
    if (roles)
        m_rolesBanner->present(u"roles"_s, roles);
    const std::optional<LibraryEditTicket>& ticket = m_model->ticket();
    // Without an edit ticket there is no key to look up, so no document conflict is shown. A value
    // here thus also means that the ticket may be dereferenced below.
    const std::optional<LibraryRemoteEntry> open = ticket ? remoteOf(ticket->key) : std::nullopt;
    m_documentBanner->setVisible(open.has_value());
    if (open)
        m_documentBanner->present(ticket->key, open);
}

void RolesEditorPane::drawStatusText(bool replacements)
{
    const bool readonly = m_model->isReadonly();
    m_description->setText(RolesPaneTexts::description(replacements, readonly, m_library->ready()));
    // Rules count as read-only when the links are chosen, but the description above is told the
    // two facts separately.
    const RolesPaneTexts::Links links =
        RolesPaneTexts::links(readonly || replacements, m_model->navigation(), m_model->latestTemplateAvailable(),
                              m_model->ticket(), m_model->mode());
    m_templateLink->setVisible(links.latestTemplate);
    m_backupLink->setVisible(links.backup);
    m_bodyLink->setVisible(links.body);
}

void RolesEditorPane::drawSyncState()
{
    const bool editable = !m_model->isReadonly();
    m_dot->setVisible(editable);
    m_syncText->setVisible(editable);
    // A read-only document has nothing to save, so its dot and text stay hidden and are not
    // refreshed.
    if (!editable)
        return;
    const bool dirty = m_model->dirty();
    // Unsaved text and a running sync both turn the dot orange, but the wording differs: unsaved
    // text shows the autosave message, while a sync without unsaved text shows the library's own.
    m_pending = dirty || m_library->syncing();
    // The header declares the dot as a plain QWidget because SyncDot is local to this file. The
    // cast holds as long as the constructor creates m_dot as a SyncDot.
    static_cast<SyncDot*>(m_dot)->setColor(m_pending ? FixedColors::systemOrange : FixedColors::systemGreen);
    m_syncText->setText(dirty ? u"正在自动保存…"_s : m_library->message());
    // The tooltip takes the library's message even while the label speaks of saving, so the
    // message can still be read then.
    m_syncText->setToolTip(TWText::plainToolTip(m_library->message()));
}
