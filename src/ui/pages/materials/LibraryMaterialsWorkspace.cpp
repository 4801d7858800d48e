/*
 * Lets the user browse read-only documents by role and search text, and read the opened one.
 * Signals from the controllers, picker choices and typing do not redraw directly: they record what
 * happened and call queueHandlers(), which has runHandlers() run once from the event loop. That
 * compares current values with the m_seen… copies, reconciles the selection with the documents and
 * renders once. Showing the page and clicking a row take a direct path through appeared() and
 * select(). m_documents and m_selection are the state which the list, reader and footer are drawn
 * from.
 */
#include "ui/pages/materials/LibraryMaterialsWorkspace.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/SystemContentController.h"
#include "domain/library/LibraryRules.h"
#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryHeading.h"
#include "ui/editor/LibraryMarkdownView.h"
#include "ui/library/SystemContentSyncButton.h"
#include "ui/pages/materials/MaterialDocumentRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int pickerWidth = 150;
constexpr int searchWidth = 190;
constexpr int controlHeight = 34;
// The design's default spacing between the controls of a row.
constexpr int rowSpacing = 8;

// The role to browse when the account's state is absent or names no current role.
const QString retailRole = u"retail-sales"_s;

QString subtitle(const std::optional<LibraryRole>& role)
{
    return u"当前资料归属于："_s + (role ? role->name : u"零售销售"_s) + u" · 系统内置，只读"_s;
}

} // namespace

// Both controllers must be non-null here: their values are read and their signals connected
// without a check.
LibraryMaterialsWorkspace::LibraryMaterialsWorkspace(AccountLibraryController* library, SystemContentController* system,
                                                     QWidget* parent)
    : QWidget(parent), m_library(library), m_system(system)
{
    setObjectName(u"materialsWorkspace"_s);
    // White behind everything, to the page's edges.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, FixedColors::white);
    setPalette(white);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 26, 30, 24);
    column->setSpacing(18);
    column->addWidget(makeHeader());
    column->addWidget(makeMain(), 1);
    column->addWidget(makeFooter());

    // The handlers react to changes from here on; the values now are their starting point.
    m_seenGeneration = library->generation();
    m_seenReady = library->ready();
    m_seenRoles = library->roles();
    m_seenSnapshot = system->snapshot();
    connect(library, &AccountLibraryController::generationChanged, this, &LibraryMaterialsWorkspace::queueHandlers);
    connect(library, &AccountLibraryController::stateChanged, this, &LibraryMaterialsWorkspace::queueHandlers);
    // The signal only leaves a flag; runHandlers() decides by comparing snapshots whether anything
    // really changed.
    connect(system, &SystemContentController::snapshotChanged, this, [this] {
        m_snapshotSignalled = true;
        queueHandlers();
    });
    // The list follows the content once its search is ready, which may be well after the content arrived.
    connect(system, &SystemContentController::knowledgeChanged, this, [this] {
        m_knowledgeSignalled = true;
        queueHandlers();
    });
    // Gives the widgets a defined state before the first show. The documents are not fetched yet;
    // appeared() does that.
    render();
    // renderList() chains the focus only after rebuilding rows, which an empty list does not
    // cause, so the first chain is made here.
    chainFocus();
}

LibraryMaterialsWorkspace::~LibraryMaterialsWorkspace() = default;

QWidget* LibraryMaterialsWorkspace::makeHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(u"header"_s);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    m_heading = ::heading(u"专业资料"_s, subtitle(std::nullopt), header);
    row->addWidget(m_heading, 1, Qt::AlignTop);

    m_picker = new QComboBox(header);
    m_picker->setObjectName(u"rolePicker"_s);
    m_picker->setAccessibleName(u"资料归属"_s);
    m_picker->setFixedSize(pickerWidth, controlHeight);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // activated comes from the user's choice alone, not from setCurrentIndex(), so renderPicker()
    // cannot trigger this handler.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString id = m_picker->itemData(index).toString();
        // Marks the role as settled, so that the library becoming ready later does not replace the
        // user's choice with the account's role.
        m_initialAccountRoleLoaded = true;
        setBrowsingRole(id);
        // The picker shows the browsed role, whatever happens to the choice.
        renderPicker();
    });
    row->addWidget(m_picker, 0, Qt::AlignTop);

    m_searchField = new QLineEdit(header);
    m_searchField->setObjectName(u"search"_s);
    m_searchField->setPlaceholderText(u"输入关键词可快速检索"_s);
    m_searchField->setAccessibleName(u"输入关键词可快速检索"_s);
    m_searchField->setFixedSize(searchWidth, controlHeight);
    // textEdited is not emitted by setText(), so render() can write m_search back into the field
    // without starting another round.
    connect(m_searchField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_search = text;
        queueHandlers();
    });
    row->addWidget(m_searchField, 0, Qt::AlignTop);
    return header;
}

QWidget* LibraryMaterialsWorkspace::makeMain()
{
    auto* main = new QWidget(this);
    main->setObjectName(u"main"_s);
    auto* row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);

    m_listScroll = new QScrollArea;
    m_listScroll->setObjectName(u"documentScroll"_s);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows take the keyboard; the scroll area itself needs none.
    m_listScroll->setFocusPolicy(Qt::NoFocus);
    auto* rows = new QWidget;
    rows->setObjectName(u"documents"_s);
    m_listColumn = new QVBoxLayout(rows);
    m_listColumn->setContentsMargins(8, 8, 8 + 12, 8);
    m_listColumn->setSpacing(3);
    // This stretch stays the last item and holds the rows at the top; renderList() inserts new
    // rows just before it.
    m_listColumn->addStretch(1);
    // setWidget() switches on the background filling of its widget, so the calls that switch it
    // off have to come after it.
    m_listScroll->setWidget(rows);
    // The card's white shows through (the scroll area gives its widget the window's background).
    rows->setAutoFillBackground(false);
    m_listScroll->viewport()->setAutoFillBackground(false);
    m_listCard = libraryBorder(m_listScroll, main);
    m_listCard->setObjectName(u"documentList"_s);
    m_listCard->setFixedWidth(listWidth);
    row->addWidget(m_listCard);

    auto* reader = new QWidget(main);
    reader->setObjectName(u"readerColumn"_s);
    reader->setMinimumWidth(0);
    auto* readerColumn = new QVBoxLayout(reader);
    readerColumn->setContentsMargins(0, 0, 0, 0);
    readerColumn->setSpacing(14);
    readerColumn->addWidget(
        TWText::label(u"资料正文（Markdown）"_s, TWFonts::system(14, QFont::DemiBold), TWTokens::mainText, reader));
    m_readerStack = new QStackedWidget(reader);
    m_empty = new TWEmptyState(u"暂无匹配资料"_s, u"doc.text.magnifyingglass"_s, std::nullopt);
    // The order of the pages matters: renderReader() picks index 0 for the empty state and index 1
    // for the reader.
    m_readerStack->addWidget(libraryBorder(m_empty));
    m_reader = new LibraryMarkdownView;
    m_reader->setObjectName(u"reader"_s);
    m_reader->setAccessibleName(u"资料正文"_s);
    connect(m_reader, &LibraryMarkdownView::selectionEdited, this, [this](TextRange range) {
        // Both ranges take the user's selection, so renderReader() finds nothing new and does not
        // present the text again on top of it.
        m_selection.range = range;
        m_presentedRange = range;
    });
    m_readerStack->addWidget(libraryBorder(m_reader));
    readerColumn->addWidget(m_readerStack, 1);
    row->addWidget(reader, 1);
    return main;
}

QWidget* LibraryMaterialsWorkspace::makeFooter()
{
    auto* footer = new QWidget(this);
    footer->setObjectName(u"footer"_s);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(rowSpacing);
    m_footer = new OneLineLabel(footer);
    m_footer->setObjectName(u"count"_s);
    m_footer->setFont(TWFonts::system(12));
    TWText::setColor(*m_footer, TWTokens::secondaryText);
    // A long title ends in "…" on purpose.
    m_footer->setProperty("auditElided", true);
    // Ignored lets the label give up its text's width, so a long title cannot force the page
    // wider.
    m_footer->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_footer, 1);
    row->addSpacing(8 - rowSpacing);
    m_syncButton = new SystemContentSyncButton(m_system, footer);
    row->addWidget(m_syncButton);
    return footer;
}

QList<LibraryRole> LibraryMaterialsWorkspace::roles() const
{
    // Without a library, or while it lists no roles, the built-in roles stand in. The picker,
    // role() and the check for a vanished role all go through here and so agree on the list.
    const QList<LibraryRole> listed = m_library ? m_library->roles() : QList<LibraryRole>();
    return listed.isEmpty() ? LibraryRules::builtinRoles() : listed;
}

// Finds the browsed role by its id in roles(); an id that is not listed, or still empty, gives
// nullopt.
std::optional<LibraryRole> LibraryMaterialsWorkspace::role() const
{
    for (const LibraryRole& role : roles())
        if (role.id == m_browsingRole)
            return role;
    return std::nullopt;
}

QList<SystemRoleDocument> LibraryMaterialsWorkspace::documents() const
{
    if (!m_system)
        return {};
    const std::optional<LibraryRole> browsed = role();
    // Documents are looked up by the role's baseId, not by its own id. With no browsed role the
    // query uses noBase, and the search text is passed along in both cases.
    return m_system->knowledge(browsed ? browsed->baseId : LibraryRules::noBase.toString(), m_search);
}

QString LibraryMaterialsWorkspace::accountRole() const
{
    if (m_library && m_library->state())
        if (const std::optional<LibraryRole> current = m_library->state()->currentRole())
            return current->id;
    return retailRole;
}

// Renders at once instead of queueing. m_documents stays as it is, so the rows are not rebuilt and
// the one that was clicked survives its own signal.
void LibraryMaterialsWorkspace::select(const std::optional<SystemRoleDocument>& document)
{
    apply(MaterialsSelection::select(document));
    render();
}

// Fetches the documents for the present role and search, then fits the selection to them. It does
// not draw, so callers must render afterwards; runHandlers() can therefore reconcile several times
// and render once.
void LibraryMaterialsWorkspace::reconcile(bool refresh)
{
    m_documents = documents();
    apply(MaterialsSelection::reconciled(m_selection, m_documents, refresh));
}

void LibraryMaterialsWorkspace::apply(const MaterialsSelection& selection)
{
    m_selection = selection;
}

void LibraryMaterialsWorkspace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window coming back from the minimised state shows its widgets again; the page appears only once.
    if (!event->spontaneous())
        appeared();
}

void LibraryMaterialsWorkspace::appeared()
{
    if (!m_library || !m_system)
        return;
    // Only an empty role is filled in, so returning to the page keeps the role browsed before. If
    // the library is not ready yet, the role counts as provisional and runHandlers() sets it again
    // on readiness.
    if (m_browsingRole.isEmpty()) {
        setBrowsingRole(accountRole());
        m_initialAccountRoleLoaded = m_library->ready();
    }
    reconcile(true);
    render();
    if (!m_system->isStopped())
        m_system->request(SystemContentController::Reason::use);
}

void LibraryMaterialsWorkspace::setBrowsingRole(const QString& id)
{
    m_browsingRole = id;
    queueHandlers();
}

// Requests that arrive before the queued call has run are merged into it. The call is bound to
// this object, so Qt drops it if the workspace is destroyed first.
void LibraryMaterialsWorkspace::queueHandlers()
{
    if (m_handlersQueued)
        return;
    m_handlersQueued = true;
    QMetaObject::invokeMethod(this, &LibraryMaterialsWorkspace::runHandlers, Qt::QueuedConnection);
}

void LibraryMaterialsWorkspace::runHandlers()
{
    // Cleared before the work, so that a change made during this pass can queue another one.
    m_handlersQueued = false;
    if (!m_library || !m_system)
        return;
    bool changed = false;

    // The library was activated anew (an account switch): the new account's role, no search.
    if (const QUuid generation = m_library->generation(); generation != m_seenGeneration) {
        m_seenGeneration = generation;
        // If the new account's library is not ready yet, this stays false and the readiness step
        // below picks the role again.
        m_initialAccountRoleLoaded = m_library->ready();
        setBrowsingRole(accountRole());
        m_search.clear();
        reconcile(false);
        changed = true;
    }
    // The first time the library is ready, its role, unless the user chose one before.
    if (const bool ready = m_library->ready(); ready != m_seenReady) {
        // Recorded in both directions, so a library that stops being ready and recovers is noticed
        // as well.
        m_seenReady = ready;
        if (ready && !m_initialAccountRoleLoaded) {
            setBrowsingRole(accountRole());
            m_initialAccountRoleLoaded = true;
            reconcile(false);
            changed = true;
        }
    }
    // A browsed role that is gone falls back to the account's.
    if (QList<LibraryRole> listed = m_library->roles(); listed != m_seenRoles) {
        m_seenRoles = std::move(listed);
        const QList<LibraryRole> all = roles();
        // The check runs against roles(), not the raw list, so an emptied library list is judged
        // by the built-in roles.
        if (std::none_of(all.cbegin(), all.cend(), [&](const LibraryRole& r) { return r.id == m_browsingRole; }))
            setBrowsingRole(accountRole());
        reconcile(false);
        changed = true;
    }
    if (m_snapshotSignalled) {
        m_snapshotSignalled = false;
        if (!(m_system->snapshot() == m_seenSnapshot)) {
            m_seenSnapshot = m_system->snapshot();
            reconcile(false);
            changed = true;
        }
    }
    // Acts without comparing anything: the results of a search can change while the snapshot stays
    // equal.
    if (std::exchange(m_knowledgeSignalled, false)) {
        reconcile(false);
        changed = true;
    }
    // The role and search checks come after the steps that may alter them. On an account switch,
    // the new role and the cleared search are thus handled in this same pass, and the extra pass
    // queued by setBrowsingRole() normally finds nothing left to do.
    if (m_browsingRole != m_seenBrowsingRole) {
        m_seenBrowsingRole = m_browsingRole;
        reconcile(false);
        changed = true;
    }
    if (m_search != m_seenSearch) {
        m_seenSearch = m_search;
        reconcile(false);
        changed = true;
    }
    if (changed)
        render();
}

QWidget* LibraryMaterialsWorkspace::readerArea() const
{
    return m_readerStack->currentWidget();
}

// Redraws everything from the current state. The parts compare before they write, so an unneeded
// call does not disturb the text cursor, an open popup or the reader.
void LibraryMaterialsWorkspace::render()
{
    renderHeading();
    renderPicker();
    if (m_searchField->text() != m_search)
        m_searchField->setText(m_search);
    renderList();
    renderReader();
    renderFooter();
}

void LibraryMaterialsWorkspace::renderHeading()
{
    const QString text = subtitle(role());
    if (m_heading->subtitleLabel()->text() != text)
        m_heading->subtitleLabel()->setText(text);
}

void LibraryMaterialsWorkspace::renderPicker()
{
    const QList<LibraryRole> all = roles();
    // Refilling and reselecting would otherwise emit the combo box's index signals.
    const QSignalBlocker blocker(m_picker);
    // Refilled only when the roles differ, so an open popup outlives the state's republication.
    if (all != m_pickerRoles) {
        m_pickerRoles = all;
        m_picker->clear();
        for (const LibraryRole& role : all)
            m_picker->addItem(TWText::oneLine(role.name), role.id);
    }
    // findData() gives -1 for a role that is not listed, and setting that index leaves the picker
    // without a choice.
    const int index = m_picker->findData(m_browsingRole);
    if (m_picker->currentIndex() != index)
        m_picker->setCurrentIndex(index);
}

void LibraryMaterialsWorkspace::renderList()
{
    // Only id and title are compared, as the rows are built from nothing else; a document with new
    // content keeps its row.
    QList<std::pair<QString, QString>> listed;
    listed.reserve(m_documents.size());
    for (const SystemRoleDocument& document : m_documents)
        listed.append({document.id, document.title});
    if (listed != m_listed) {
        m_listed = listed;
        // Later: the click of a row may be what changed the list.
        for (MaterialDocumentRow* row : std::as_const(m_rows)) {
            m_listColumn->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
        m_rows.clear();
        QWidget* rows = m_listScroll->widget();
        for (const SystemRoleDocument& document : m_documents) {
            auto* row = new MaterialDocumentRow(document.id, document.title, rows);
            // The row captures the id and looks the document up on the click, so it opens the
            // current content even if that changed after the row was made. An id no longer listed
            // does nothing.
            connect(row, &QAbstractButton::clicked, this, [this, id = document.id] {
                const auto found = std::find_if(m_documents.cbegin(), m_documents.cend(),
                                                [&](const SystemRoleDocument& d) { return d.id == id; });
                if (found != m_documents.cend())
                    select(*found);
            });
            m_listColumn->insertWidget(m_listColumn->count() - 1, row);
            m_rows.append(row);
        }
        chainFocus();
    }
    // Runs for kept rows too, since the selection can change while the list stays the same.
    for (MaterialDocumentRow* row : m_rows)
        row->setSelected(m_selection.selected == row->id());
}

void LibraryMaterialsWorkspace::renderReader()
{
    const std::optional<SystemRoleDocument>& opened = m_selection.openedDocument;
    m_readerStack->setCurrentIndex(opened ? 1 : 0);
    if (!opened) {
        // Forgetting the presented document makes the next opening call present() again, even for
        // the same document.
        m_presented.reset();
        return;
    }
    // Presenting again is skipped when id, content and range all match, so a changed title alone
    // does not reload the reader.
    if (m_presented && m_presented->id == opened->id && m_presented->content == opened->content &&
        m_presentedRange == m_selection.range)
        return;
    m_presented = opened;
    m_presentedRange = m_selection.range;
    m_reader->present(opened->content, m_selection.range, false);
}

void LibraryMaterialsWorkspace::renderFooter()
{
    // The locale's digit groups, also where the locale would leave them out (C).
    QLocale locale;
    // With the separator allowed, 1234 documents read "共1,234份资料" in the C locale instead of
    // "共1234份资料".
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    QString text = u"共%1份资料"_s.arg(locale.toString(m_documents.size()));
    if (m_selection.openedDocument)
        text += u" / 已打开："_s + TWText::oneLine(m_selection.openedDocument->title);
    if (m_footer->text() != text)
        m_footer->setText(text);
}

// Has to run again after the rows are rebuilt, as new rows are not yet in the chain. With two rows
// the order has six widgets, linked pairwise by five setTabOrder() calls.
void LibraryMaterialsWorkspace::chainFocus()
{
    // Reading order: the picker and the search, the documents from the top, the reader, the sync button.
    QList<QWidget*> order{m_picker, m_searchField};
    for (MaterialDocumentRow* row : m_rows)
        order.append(row);
    order.append(m_reader);
    order.append(m_syncButton);
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}
