/*
 * Joins a header, a navigation list and an editor pane into one page, and keeps the first two in
 * step with the library, the system content and the workspace model. User actions go to the model
 * or the library, not straight to the widgets. Their signals come back as change bits, which are
 * collected and handled together on a later turn of the event loop: first the model is brought up
 * to date, then the affected parts are drawn. Showing the page reconciles the model and asks for
 * fresh content; leaving it flushes the model.
 */
#include "ui/pages/roles/AccountRolesWorkspace.h"

#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "domain/core/AppError.h"
#include "ui/design/FixedColors.h"
#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryButtonStyle.h"
#include "ui/editor/LibraryHeading.h"
#include "ui/pages/roles/RolesEditorPane.h"
#include "ui/pages/roles/RolesNavigationList.h"
#include "ui/pages/roles/RolesNavigationRow.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int statisticsPixels = 11;

// A statistic: its symbol and its text, in one colour.
QLabel* statistic(const QString& symbol, const QColor& color, QHBoxLayout* row, QWidget* parent)
{
    auto* item = new QHBoxLayout;
    item->setSpacing(4);
    item->addWidget(new SymbolLabel(symbol, statisticsPixels, color, parent));
    QLabel* text = TWText::label({}, TWFonts::system(statisticsPixels), color, parent);
    item->addWidget(text);
    row->addLayout(item);
    return text;
}

} // namespace

// The library and the system content are read in the initialiser list, so neither may be null
// here, although later uses test for it. The generation, state and snapshot copied at this point
// are what runChanges compares against to tell a real change from a repeated signal.
AccountRolesWorkspace::AccountRolesWorkspace(AccountLibraryController* library, SystemContentController* system,
                                             LibraryWorkspaceModel* model, const UsageStatistics& statistics,
                                             QWidget* parent)
    : QWidget(parent), m_library(library), m_system(system), m_model(model), m_generation(library->generation()),
      m_state(library->state()), m_snapshot(system->snapshot())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 26, 30, 24);
    column->setSpacing(18);
    // The header comes first because it creates the picker, the manage button and the statistics
    // labels used further down.
    column->addWidget(makeHeader());

    auto* main = new QHBoxLayout;
    main->setSpacing(16);
    m_navigation = new RolesNavigationList(system);
    LibraryBorder* listCard = libraryBorder(m_navigation, this);
    listCard->setObjectName(u"navigationCard"_s);
    listCard->setFixedWidth(RolesNavigationList::listWidth);
    main->addWidget(listCard);
    m_editor = new RolesEditorPane(library, model, this);
    main->addWidget(m_editor, 1);
    column->addLayout(main, 1);

    // The activated signal comes from a user's choice and not from setCurrentIndex, so drawPicker
    // cannot start a role change.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        const QString id = m_picker->itemData(index).toString();
        chooseRole(id);
    });
    connect(m_manage, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->show(u"roles"_s);
    });
    connect(m_navigation, &RolesNavigationList::openRequested, this, [this](const QString& target) {
        if (m_model)
            m_model->open(target, false);
    });
    connect(m_navigation, &RolesNavigationList::addRequested, this, [this] {
        if (m_model)
            m_model->show(u"create"_s);
    });
    connect(m_navigation, &RolesNavigationList::renameRequested, this, [this](const QString& key) {
        if (m_model)
            m_model->show(u"rename"_s, key);
    });
    connect(m_navigation, &RolesNavigationList::deleteRequested, this, [this](const QString& key) {
        if (m_model)
            m_model->show(u"delete"_s, key);
    });

    connect(library, &AccountLibraryController::generationChanged, this, [this] { changed(generation | drawing); });
    // One state change can affect the roles, the rows and the readiness, so it sets their bits
    // together with its own.
    connect(library, &AccountLibraryController::stateChanged, this,
            [this] { changed(state | picker | list | readiness); });
    connect(system, &SystemContentController::snapshotChanged, this, [this] { changed(snapshot | list); });
    connect(model, &LibraryWorkspaceModel::navigationChanged, this, [this] { changed(selection); });
    // A failed save blocks the library.
    connect(model, &LibraryWorkspaceModel::errorChanged, this, [this] { changed(readiness); });

    // The signals report later changes only, so the first contents are drawn directly. The picker
    // and the list are filled before readiness is applied to them.
    setStatistics(statistics);
    drawPicker();
    drawList();
    drawReadiness();
}

// By the time QWidget's destructor hides the widget, this class's hideEvent can no longer be
// reached, so a page destroyed while shown does its leaving work here.
AccountRolesWorkspace::~AccountRolesWorkspace()
{
    if (m_shown)
        left();
}

QWidget* AccountRolesWorkspace::makeHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(u"header"_s);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_heading = ::heading(u"IP角色档案"_s, u"管理角色档案、习惯与话术，个人资料随账号同步。"_s, header);
    row->addWidget(m_heading, 1, Qt::AlignTop);

    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(12);
    auto* statistics = new QHBoxLayout;
    statistics->setSpacing(12);
    m_today = statistic(u"doc.text"_s, FixedColors::rolesTodayCount, statistics, header);
    m_today->setObjectName(u"today"_s);
    auto* divider = new QWidget(header);
    divider->setFixedSize(1, 13);
    QPalette line = divider->palette();
    line.setColor(QPalette::Window, TWTokens::divider);
    divider->setPalette(line);
    // A plain QWidget does not fill its background by itself; without this the divider's colour
    // would not be seen.
    divider->setAutoFillBackground(true);
    statistics->addWidget(divider);
    m_total = statistic(u"doc.on.clipboard"_s, TWTokens::mainText, statistics, header);
    m_total->setObjectName(u"total"_s);
    trailing->addLayout(statistics);
    trailing->setAlignment(statistics, Qt::AlignRight);

    auto* roleRow = new QHBoxLayout;
    roleRow->setSpacing(8);
    QLabel* caption = TWText::label(u"当前角色："_s, TWFonts::system(12), TWTokens::secondaryText, header);
    roleRow->addWidget(caption);
    m_picker = new QComboBox(header);
    m_picker->setObjectName(u"rolePicker"_s);
    m_picker->setAccessibleName(u"当前角色"_s);
    m_picker->setFixedSize(pickerSize);
    roleRow->addWidget(m_picker);
    m_manage = new QPushButton(u"管理"_s, header);
    m_manage->setObjectName(u"manageButton"_s);
    LibraryButtonStyle::apply(*m_manage, false, false);
    roleRow->addWidget(m_manage);
    trailing->addLayout(roleRow);
    trailing->setAlignment(roleRow, Qt::AlignRight);
    row->addLayout(trailing);
    row->setAlignment(trailing, Qt::AlignTop);
    return header;
}

void AccountRolesWorkspace::setStatistics(const UsageStatistics& statistics)
{
    m_today->setText(todayText(statistics.todayCharacters));
    m_total->setText(totalText(statistics.totalCharacters));
}

QString AccountRolesWorkspace::todayText(qint64 characters)
{
    // The default locale groups the digits: where it uses commas, 12345 is shown as "12,345".
    return u"今日输入："_s + QLocale().toString(characters) + u"字"_s;
}

QString AccountRolesWorkspace::totalText(qint64 characters)
{
    return u"累计输入："_s + QLocale().toString(characters) + u"字"_s;
}

void AccountRolesWorkspace::chooseRole(const QString& id)
{
    // The tests run from left to right, so choosing the current role again flushes nothing. The
    // flush comes before the switch, while the old role is still current, and if it returns false
    // the switch does not take place.
    if (m_model && m_library && id != m_model->role().id && m_model->flush()) {
        try {
            m_library->selectRole(id);
            m_model->open(u"profile"_s, true);
        } catch (const std::exception& failure) {
            // A failure in either call ends up as the model's error, whose signal in turn leads to
            // a new look at the readiness.
            m_model->setError(describeError(failure));
        }
    }
    // A refused change goes on showing the role that stays current.
    drawPicker();
}

// m_shown pairs each showing with one leaving, so a repeated show event does not start the work
// again.
void AccountRolesWorkspace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window's own mapping (a restore from the dock) is no showing of the page.
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    shown();
}

// A spontaneous hide, such as the window being minimised, leaves m_shown set; the page still
// counts as shown.
void AccountRolesWorkspace::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous() || !m_shown)
        return;
    m_shown = false;
    left();
}

void AccountRolesWorkspace::shown()
{
    if (!m_model || !m_library || !m_system)
        return;
    // The model is reconciled before its navigation target is opened, so the target is read after
    // that update and not before.
    m_model->reconcile();
    m_model->open(m_model->navigation(), false);
    m_library->requestSync();
    // A stopped controller is sent no request.
    if (!m_system->isStopped())
        m_system->request(SystemContentController::Reason::use);
}

void AccountRolesWorkspace::left()
{
    // The result is not used: unlike a role change, leaving cannot be held back by a failed flush.
    if (m_model)
        m_model->flush();
}

// Collects change bits and queues a single run for them. If stateChanged and snapshotChanged
// arrive in the same turn, their bits are joined and runChanges is called once. Queuing also lets
// the operation that sent the signal finish first.
void AccountRolesWorkspace::changed(unsigned changes)
{
    m_changes |= changes;
    if (m_runQueued)
        return;
    m_runQueued = true;
    QMetaObject::invokeMethod(this, &AccountRolesWorkspace::runChanges, Qt::QueuedConnection);
}

void AccountRolesWorkspace::runChanges()
{
    // Cleared before the work starts, so a signal raised by the calls below queues a further run
    // and is not lost.
    m_runQueued = false;
    // The bits are taken and reset in one step; those set from here on belong to what the handlers
    // below cause.
    unsigned changes = std::exchange(m_changes, 0U);
    if (!m_model || !m_library || !m_system)
        return;
    // The bit says that a signal came, the comparison whether the value differs; an unchanged
    // generation does not reach accountChanged. The generation goes first, so the model knows of a
    // new account before it reconciles with the new state.
    if ((changes & generation) && m_library->generation() != m_generation) {
        m_generation = m_library->generation();
        m_model->accountChanged();
    }
    // A new state and a new snapshot in the same run lead to one reconcile, not two.
    bool reconcile = false;
    if ((changes & state) && m_library->state() != m_state) {
        m_state = m_library->state();
        reconcile = true;
    }
    if ((changes & snapshot) && m_system->snapshot() != m_snapshot) {
        m_snapshot = m_system->snapshot();
        reconcile = true;
    }
    if (reconcile)
        m_model->reconcile();
    // What the handlers changed is drawn now too; their own handlers wait for the next turn.
    changes |= m_changes & drawing;
    // The drawing bits taken over are cleared so that the next run does not draw them again. Other
    // bits stay for that run, which does nothing if none is left.
    m_changes &= ~unsigned(drawing);
    if (changes & picker)
        drawPicker();
    // Drawing the list also sets its selection, so the selection bit matters by itself just when
    // the list is not drawn.
    if (changes & list)
        drawList();
    else if (changes & selection)
        m_navigation->setSelected(m_model->navigation());
    if (changes & readiness)
        drawReadiness();
}

void AccountRolesWorkspace::drawPicker()
{
    if (!m_model)
        return;
    // Clearing and refilling the box moves its current index several times; listeners are not told
    // of these steps.
    const QSignalBlocker blocker(m_picker);
    const QList<LibraryRole> roles = m_model->roles();
    // Filled again only when the roles differ, so an open popup stays.
    if (roles != m_roles || m_picker->count() != roles.size()) {
        m_roles = roles;
        m_picker->clear();
        for (const LibraryRole& role : roles)
            m_picker->addItem(role.name, role.id);
    }
    // findData gives -1 when the model's role is not among the entries, and the box then shows no
    // choice. This runs even when the entries are kept, which puts the box back after a refused
    // change.
    m_picker->setCurrentIndex(m_picker->findData(m_model->role().id));
}

void AccountRolesWorkspace::drawList()
{
    if (!m_model || !m_library || !m_system)
        return;
    const bool made = m_navigation->setRows(RolesNavigationRow::list(
        m_model->role(), m_system->snapshot(), m_model->userKeys(), m_model->capabilities(), m_library->state()));
    // The selection is set after the rows, since it has to apply to the rows now in the list.
    m_navigation->setSelected(m_model->navigation());
    // The tab order is rebuilt only when setRows reports true, because it names the row widgets
    // themselves.
    if (made)
        orderFocus();
}

void AccountRolesWorkspace::drawReadiness()
{
    if (!m_library)
        return;
    // Readiness is read from the library at the time of drawing and not carried by the signal, so
    // several signals in one turn end in the latest value.
    const bool ready = m_library->ready();
    m_picker->setEnabled(ready);
    m_manage->setEnabled(ready);
    m_navigation->setReady(ready);
}

void AccountRolesWorkspace::orderFocus()
{
    // Rows made later join the end of the focus chain: Tab follows the reading order instead.
    QList<QWidget*> order{m_picker, m_manage};
    order.append(m_navigation->focusOrder());
    order.append(m_editor->focusOrder());
    // Qt links the order pair by pair: for widgets A, B and C the calls are (A, B) and then (B,
    // C). The pairs have to be set from front to back for the chain to hold.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void AccountRolesWorkspace::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), FixedColors::white);
}
