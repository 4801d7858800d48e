/*
 * Builds the page's widgets and keeps data moving one way: a button or key calls the store, the
 * store's change signal calls refreshWords or refreshRules, and these reload the model, swap list
 * and placeholder, and rewrite the status line. The edit methods therefore leave the list views
 * alone. Imports take a longer path: pick opens a file picker under a flag for its kind, and the
 * answer starts an asynchronous task on the store that ends in setStatusMessage.
 */
#include "ui/pages/glossary/GlossaryPage.h"

#include "app/store/AppStore.h"
#include "domain/core/AppError.h"
#include "domain/core/AsyncTask.h"
#include "domain/core/CancellationError.h"
#include "ui/design/FixedColors.h"
#include "ui/design/OneLineLabel.h"
#include "ui/design/OpenFileDialog.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/SymbolLabel.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWPrimaryButtonStyle.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/pages/glossary/CorrectionRowDelegate.h"
#include "ui/pages/glossary/GlossaryListModel.h"
#include "ui/pages/glossary/GlossaryListView.h"
#include "ui/pages/glossary/GlossaryTabStrip.h"
#include "ui/pages/glossary/RoundedPanel.h"
#include "ui/pages/glossary/WordChipDelegate.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int pagePadding = 28;
constexpr int panelRadius = 10;
constexpr int panelPadding = 14;
constexpr int tableRadius = 8;
// A button of the small control size: its text (and symbol) at 11 px.
constexpr int smallControlPixels = 11;

// The fixed size policy keeps the button at its size hint, so spare width in a row goes to the
// stretching field or spacer beside it.
QPushButton* borderedButton(const QString& text, int pixels, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFont(TWFonts::system(pixels));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QPushButton* importButton(const QString& text, QWidget* parent)
{
    QPushButton* button = borderedButton(text, smallControlPixels, parent);
    button->setIcon(SymbolIcon::make(u"square.and.arrow.down"_s, TWTokens::mainText));
    // A symbol's em is 24/20 of its size.
    const int em = qRound(smallControlPixels * 24 / 20.0);
    // For the 11 px control size this is 11 * 24 / 20.0 = 13.2, rounded to a 13 by 13 px icon box.
    button->setIconSize(QSize(em, em));
    return button;
}

QPushButton* primaryButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    TWPrimaryButtonStyle::apply(*button, u"plus"_s);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// The placeholder doubles as the accessible name, because the field has no label widget tied to it
// for a screen reader to use.
QLineEdit* textField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(placeholder);
    return field;
}

QLabel* panelTitle(const QString& text, QWidget* parent)
{
    return TWText::label(text, TWFonts::system(14, QFont::DemiBold), TWTokens::mainText, parent);
}

// The panels' white frame; their content 14 px inside, 10 px apart.
RoundedPanel* panelFrame(QWidget* parent, QVBoxLayout*& content)
{
    auto* panel = new RoundedPanel(panelRadius, parent);
    content = new QVBoxLayout(panel);
    content->setContentsMargins(panelPadding, panelPadding, panelPadding, panelPadding);
    content->setSpacing(10);
    return panel;
}

// A word has no second text, so the row's third field stays empty. The entry's own id goes along,
// which is how a removal finds it again in the store.
QList<GlossaryListModel::Row> wordRows(const QList<GlossaryEntry>& glossary)
{
    QList<GlossaryListModel::Row> rows;
    rows.reserve(glossary.size());
    for (const GlossaryEntry& entry : glossary)
        rows.append({entry.id, entry.value, {}});
    return rows;
}

QList<GlossaryListModel::Row> ruleRows(const QList<CorrectionEntry>& corrections)
{
    QList<GlossaryListModel::Row> rows;
    rows.reserve(corrections.size());
    for (const CorrectionEntry& entry : corrections)
        rows.append({entry.id, entry.heard, entry.replacement});
    return rows;
}

QString failureMessage(const std::exception& error)
{
    return u"导入失败："_s + describeError(error);
}

} // namespace

// The order of steps matters: the panel builders create the widgets that the tab order and the
// refreshes use, and the refreshes write to m_statusLine, so it too must exist first. The store is
// held by reference and has to outlive the page.
GlossaryPage::GlossaryPage(AppStore& store, QWidget* parent) : QWidget(parent), m_store(store), m_picker(dialogPicker())
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(pagePadding, pagePadding, pagePadding, pagePadding);
    column->setSpacing(12);
    m_header = new TWSectionHeader(u"常用词库"_s, u"让专有名词识别更准"_s, this);
    column->addWidget(m_header);
    m_tabStrip = new GlossaryTabStrip(this);
    column->addWidget(m_tabStrip);

    auto* panels = new QHBoxLayout;
    panels->setSpacing(12);
    panels->addWidget(makeWordsPanel(), 1);
    panels->addWidget(makeCorrectionsPanel(), 1);
    column->addLayout(panels, 1);

    m_statusLine = new OneLineLabel(this);
    m_statusLine->setFont(TWFonts::system(11));
    TWText::setColor(*m_statusLine, TWTokens::secondaryText);
    // At most one line: a long message ends in "…".
    m_statusLine->setProperty("auditElided", true);
    column->addWidget(m_statusLine);

    // Reading order: the words panel, then the rules panel, each from its header down.
    const QList<QWidget*> order{m_importWords,      m_addWord,           m_wordField,     m_wordFieldAdd,
                                m_wordView,         m_importCorrections, m_addCorrection, m_heardField,
                                m_replacementField, m_entryAdd,          m_ruleView};
    // Each call links one pair, so the loop starts at 1: the 11 widgets give 10 links. The entry
    // row's fields and button stay in the chain while hidden, and Qt passes over them.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(&m_store, &AppStore::glossaryChanged, this, &GlossaryPage::refreshWords);
    connect(&m_store, &AppStore::correctionsChanged, this, &GlossaryPage::refreshRules);
    refreshWords();
    refreshRules();
}

// The widgets and both models belong to the page through Qt's parent links and are deleted with
// it; the store is not owned.
GlossaryPage::~GlossaryPage() = default;

// Fills the word members and returns the panel for the constructor to place. The chip list and its
// placeholder are both added with stretch 1, and refreshWords shows exactly one of them, so the
// visible one takes the whole space.
QWidget* GlossaryPage::makeWordsPanel()
{
    QVBoxLayout* content = nullptr;
    RoundedPanel* panel = panelFrame(this, content);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(panelTitle(u"常用词库"_s, panel));
    header->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_importWords = importButton(u"导入词库"_s, panel);
    m_importWords->setToolTip(u"支持文本、CSV、TSV 和可读取的词库文件"_s);
    header->addWidget(m_importWords);
    m_addWord = primaryButton(u"添加词语"_s, panel);
    header->addWidget(m_addWord);
    content->addLayout(header);

    auto* input = new QHBoxLayout;
    input->setSpacing(8);
    m_wordField = textField(u"输入词语，按回车添加"_s, panel);
    input->addWidget(m_wordField, 1);
    m_wordFieldAdd = borderedButton(u"添加"_s, 13, panel);
    input->addWidget(m_wordFieldAdd);
    content->addLayout(input);

    m_wordModel = new GlossaryListModel(this);
    m_wordView = new GlossaryListView(panel);
    m_wordView->setAccessibleName(u"常用词"_s);
    m_wordView->setModel(m_wordModel);
    auto* chips = new WordChipDelegate(m_wordView);
    m_wordView->setItemDelegate(chips);
    // Columns are at least 112 px wide with 8 px between them, so three need 3 * 112 + 2 * 8 = 352
    // px. The delegate is already set, as this call requires.
    m_wordView->useGrid(112, 8, 8);
    // The grid starts 2 px below the input row.
    content->addSpacing(2);
    content->addWidget(m_wordView, 1);

    m_wordsEmpty = new QWidget(panel);
    auto* empty = new QVBoxLayout(m_wordsEmpty);
    empty->setContentsMargins(0, 14, 0, 0);
    m_wordsPlaceholder = TWText::label(u"添加常用词后，将优先用于语音识别。"_s, TWFonts::system(11),
                                       TWTokens::secondaryText, m_wordsEmpty);
    m_wordsPlaceholder->setWordWrap(true);
    m_wordsPlaceholder->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_wordsPlaceholder->setMinimumHeight(100);
    empty->addWidget(m_wordsPlaceholder);
    empty->addStretch(1);
    content->addWidget(m_wordsEmpty, 1);

    connect(m_importWords, &QPushButton::clicked, this, &GlossaryPage::pickWordList);
    connect(m_addWord, &QPushButton::clicked, this, &GlossaryPage::addWord);
    connect(m_wordField, &QLineEdit::returnPressed, this, &GlossaryPage::addWord);
    connect(m_wordFieldAdd, &QPushButton::clicked, this, &GlossaryPage::addWord);
    // Queued: the view is still handling the click or key that asked.
    connect(chips, &RemovableEntryDelegate::removeRequested, this, &GlossaryPage::removeWord, Qt::QueuedConnection);
    // Removal arrives by two routes, the delegate for a click and the view for a key. Both pass
    // the identifier rather than a row number, as rows can shift before the queued call runs.
    connect(m_wordView, &GlossaryListView::removeRequested, this, &GlossaryPage::removeWord, Qt::QueuedConnection);
    return panel;
}

QWidget* GlossaryPage::makeCorrectionsPanel()
{
    QVBoxLayout* content = nullptr;
    RoundedPanel* panel = panelFrame(this, content);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(panelTitle(u"自动纠错"_s, panel));
    titles->addWidget(TWText::label(u"每行一条：错误 → 正确"_s, TWFonts::system(10), TWTokens::secondaryText, panel));
    header->addLayout(titles);
    header->addSpacerItem(new QSpacerItem(2, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    m_importCorrections = importButton(u"导入纠错"_s, panel);
    header->addWidget(m_importCorrections);
    m_addCorrection = primaryButton(u"添加纠错"_s, panel);
    header->addWidget(m_addCorrection);
    content->addLayout(header);

    // The column labels, always shown.
    auto* labels = new QWidget(panel);
    labels->setFixedHeight(24);
    auto* labelRow = new QHBoxLayout(labels);
    labelRow->setContentsMargins(8, 0, 8, 0);
    labelRow->setSpacing(8);
    QLabel* heard = TWText::label(u"识别成"_s, TWFonts::system(11), TWTokens::secondaryText, labels);
    labelRow->addWidget(heard, 1);
    labelRow->addWidget(new SymbolLabel(u"arrow.right"_s, 11, TWTokens::secondaryText, labels));
    QLabel* replacement = TWText::label(u"纠正为"_s, TWFonts::system(11), TWTokens::secondaryText, labels);
    replacement->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labelRow->addWidget(replacement, 1);
    labelRow->addSpacing(24);
    content->addWidget(labels);

    m_entryRow = new QWidget(panel);
    auto* entry = new QHBoxLayout(m_entryRow);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(6);
    m_heardField = textField(u"识别错误"_s, m_entryRow);
    m_heardField->setFont(TWFonts::system(11));
    entry->addWidget(m_heardField, 1);
    entry->addWidget(new SymbolLabel(u"arrow.right"_s, 11, TWTokens::secondaryText, m_entryRow));
    m_replacementField = textField(u"正确文字"_s, m_entryRow);
    m_replacementField->setFont(TWFonts::system(11));
    entry->addWidget(m_replacementField, 1);
    m_entryAdd = borderedButton(u"添加"_s, 11, m_entryRow);
    entry->addWidget(m_entryAdd);
    // Hidden explicitly, to match m_correctionEntryExpanded starting as false; otherwise the row
    // would appear together with the page.
    m_entryRow->setVisible(false);
    content->addWidget(m_entryRow);

    content->addWidget(makeRuleTable(), 1);

    connect(m_importCorrections, &QPushButton::clicked, this, &GlossaryPage::pickCorrectionFile);
    // The button toggles. Closing the row this way keeps the typed text, since only addCorrection
    // clears the fields.
    connect(m_addCorrection, &QPushButton::clicked, this,
            [this] { setCorrectionEntryExpanded(!m_correctionEntryExpanded); });
    // Only the button adds: the fields have no action of their own.
    connect(m_entryAdd, &QPushButton::clicked, this, &GlossaryPage::addCorrection);
    return panel;
}

QWidget* GlossaryPage::makeRuleTable()
{
    // The page is only the first parent: adding the table to the panel's layout makes the panel
    // its parent.
    auto* table = new RoundedPanel(tableRadius, this);
    auto* column = new QVBoxLayout(table);
    // Inside the outline.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* header = new QWidget(table);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 8, 0, 8);
    headerRow->setSpacing(8);
    const QFont headerFont = TWFonts::system(11, QFont::DemiBold);
    for (const QString& title : {u"错误"_s, u"正确"_s}) {
        QLabel* label = TWText::label(title, headerFont, TWTokens::mainText, header);
        label->setAlignment(Qt::AlignCenter);
        headerRow->addWidget(label, 1);
    }
    QLabel* actions = TWText::label(u"操作"_s, headerFont, TWTokens::mainText, header);
    actions->setAlignment(Qt::AlignCenter);
    // The width comes from the row delegate's own constant, so heading and rows change together;
    // the two text headings share the rest equally.
    actions->setFixedWidth(CorrectionRowDelegate::removeColumnWidth);
    headerRow->addWidget(actions);
    table->setBand(header, FixedColors::ruleTableHeader);
    column->addWidget(header);

    m_ruleModel = new GlossaryListModel(this);
    m_ruleView = new GlossaryListView(table);
    m_ruleView->setAccessibleName(u"自动纠错规则"_s);
    m_ruleView->setModel(m_ruleModel);
    auto* rows = new CorrectionRowDelegate(m_ruleView);
    m_ruleView->setItemDelegate(rows);
    column->addWidget(m_ruleView, 1);

    // Takes the view's place when there are no rules; the header band is outside the swap and
    // stays visible.
    m_rulesEmpty = new QWidget(table);
    auto* empty = new QVBoxLayout(m_rulesEmpty);
    empty->setContentsMargins(0, 0, 0, 0);
    m_rulesPlaceholder =
        TWText::label(u"暂无自动纠错规则"_s, TWFonts::system(11), TWTokens::secondaryText, m_rulesEmpty);
    m_rulesPlaceholder->setAlignment(Qt::AlignCenter);
    m_rulesPlaceholder->setMinimumHeight(90);
    empty->addWidget(m_rulesPlaceholder);
    empty->addStretch(1);
    column->addWidget(m_rulesEmpty, 1);

    // Queued for the same reason as the words: a removal changes the store, whose signal reloads
    // the model, and that must not happen while the view is still handling the event.
    connect(rows, &RemovableEntryDelegate::removeRequested, this, &GlossaryPage::removeCorrection,
            Qt::QueuedConnection);
    connect(m_ruleView, &GlossaryListView::removeRequested, this, &GlossaryPage::removeCorrection,
            Qt::QueuedConnection);
    return table;
}

GlossaryPage::FilePicker GlossaryPage::dialogPicker()
{
    return [](QWidget& parent, const QString& title, const QStringList& nameFilters,
              std::function<void(std::optional<QUrl>)> done) {
        OpenFileDialog::open(parent, title, nameFilters, std::move(done));
    };
}

void GlossaryPage::setFilePicker(FilePicker picker)
{
    m_picker = std::move(picker);
}

QStringList GlossaryPage::wordListFilters()
{
    // Each string is one choice in the dialog: a label, then its patterns in parentheses, parted
    // by spaces. Word lists add a choice for any file, which corrections do not have.
    return {u"文本、CSV 和 TSV 文件 (*.txt *.text *.csv *.tsv)"_s, u"所有文件 (*)"_s};
}

QStringList GlossaryPage::correctionFileFilters()
{
    return {u"文本、CSV 和 TSV 文件 (*.txt *.text *.csv *.tsv)"_s};
}

void GlossaryPage::addWord()
{
    // A value here is the store's message and is shown as it is; no value gives the standard text.
    // The field is read before it is cleared, and it is cleared in both cases.
    const std::optional<QString> refused = m_store.addGlossaryWord(m_wordField->text());
    m_wordField->clear();
    setStatusMessage(refused.value_or(u"常用词已更新。"_s));
}

void GlossaryPage::removeWord(const QUuid& id)
{
    // Edits a copy of the list and hands the whole list back; the view changes only when the store
    // announces it.
    QList<GlossaryEntry> glossary = m_store.glossary();
    const auto entry = std::find_if(glossary.cbegin(), glossary.cend(), [&](const auto& e) { return e.id == id; });
    // The call is queued, so the entry may have gone in the meantime, for example when its removal
    // was asked for twice; the store is then left alone.
    if (entry == glossary.cend())
        return;
    glossary.erase(entry);
    m_store.setGlossary(glossary);
}

void GlossaryPage::addCorrection()
{
    const std::optional<QString> refused = m_store.addCorrection(m_heardField->text(), m_replacementField->text());
    m_heardField->clear();
    m_replacementField->clear();
    setCorrectionEntryExpanded(false);
    setStatusMessage(refused.value_or(u"自动纠错规则已更新。"_s));
}

void GlossaryPage::removeCorrection(const QUuid& id)
{
    // Same steps as removeWord, on the corrections. The status message is not touched, so one from
    // an earlier add or import stays shown.
    QList<CorrectionEntry> corrections = m_store.corrections();
    const auto entry =
        std::find_if(corrections.cbegin(), corrections.cend(), [&](const auto& e) { return e.id == id; });
    if (entry == corrections.cend())
        return;
    corrections.erase(entry);
    m_store.setCorrections(corrections);
}

void GlossaryPage::refreshWords()
{
    m_wordModel->setRows(wordRows(m_store.glossary()));
    // Read after setRows, so the swap follows the new rows: removing the last word shows the
    // placeholder, adding the first brings back the list.
    const bool empty = m_wordModel->rowCount() == 0;
    m_wordView->setVisible(!empty);
    m_wordsEmpty->setVisible(empty);
    refreshStatus();
}

void GlossaryPage::refreshRules()
{
    m_ruleModel->setRows(ruleRows(m_store.corrections()));
    const bool empty = m_ruleModel->rowCount() == 0;
    m_ruleView->setVisible(!empty);
    m_rulesEmpty->setVisible(empty);
    refreshStatus();
}

// A message takes precedence over the counts, also on refreshes set off by the store. With none,
// both counts are read from the store: 12 words and 3 rules give "常用词 12 个，自动纠错 3 条".
void GlossaryPage::refreshStatus()
{
    if (!m_statusMessage.isEmpty()) {
        m_statusLine->setText(m_statusMessage);
        return;
    }
    m_statusLine->setText(
        u"常用词 %1 个，自动纠错 %2 条"_s.arg(m_store.glossary().size()).arg(m_store.corrections().size()));
}

void GlossaryPage::setStatusMessage(const QString& message)
{
    m_statusMessage = message;
    refreshStatus();
}

void GlossaryPage::setCorrectionEntryExpanded(bool expanded)
{
    // Kept as its own flag because isVisible() is also false while the page itself is hidden.
    m_correctionEntryExpanded = expanded;
    m_entryRow->setVisible(expanded);
}

void GlossaryPage::pickWordList()
{
    pick(&GlossaryPage::m_importingWords, u"导入词库"_s, wordListFilters(), &GlossaryPage::importWordList);
}

void GlossaryPage::pickCorrectionFile()
{
    pick(&GlossaryPage::m_importingCorrections, u"导入纠错"_s, correctionFileFilters(),
         &GlossaryPage::importCorrectionFile);
}

// Shared by both imports through member pointers: one names the flag of the kind, the other the
// method to run. With separate flags, an open word list picker does not block the one for
// corrections.
void GlossaryPage::pick(bool GlossaryPage::*picking, const QString& title, const QStringList& filters,
                        void (GlossaryPage::*import)(const QUrl&))
{
    // One panel per kind at a time; the page may be gone when the panel answers.
    if (this->*picking)
        return;
    // Set before the picker runs, since a picker may answer at once; setting it afterwards would
    // leave the flag true and block later picks.
    this->*picking = true;
    const QPointer<GlossaryPage> self(this);
    m_picker(*this, title, filters, [self, picking, import](std::optional<QUrl> file) {
        if (!self)
            return;
        // Cleared on cancel as well as on a choice, and before the import starts, so a new file
        // can be picked while one is still being imported. data() is needed because QPointer has
        // no ->* operator.
        self.data()->*picking = false;
        if (file)
            (self.data()->*import)(*file);
    });
}

// The file is captured by value because the reference need not outlive this call, while the task
// may go on after it. The store is captured apart from the page, so the running import does not
// reach it through the page.
void GlossaryPage::importWordList(const QUrl& file)
{
    // The store does the work; the page, which may be gone by the end, only shows how it went.
    AsyncTask::start([self = QPointer<GlossaryPage>(this), store = &m_store, file](CancellationToken) -> QCoro::Task<> {
        QString message;
        try {
            // The call and the await are both inside the try, so an error raised at either point
            // becomes the status message.
            QCoro::Task<> import = store->importGlossary(file);
            co_await std::move(import);
            message = u"词库已导入。"_s;
        } catch (const CancellationError&) {
            // The store went away: nobody is left to tell.
            co_return;
        } catch (const std::exception& error) {
            message = failureMessage(error);
        }
        if (self)
            self->setStatusMessage(message);
    });
}

// Follows importWordList, but here the store returns how many rules were appended, and that number
// picks the message.
void GlossaryPage::importCorrectionFile(const QUrl& file)
{
    AsyncTask::start([self = QPointer<GlossaryPage>(this), store = &m_store, file](CancellationToken) -> QCoro::Task<> {
        QString message;
        try {
            QCoro::Task<qsizetype> import = store->importCorrectionFile(file);
            const qsizetype appended = co_await std::move(import);
            // For example, 3 gives "已导入 3 条自动纠错。", while 0 with no error raised gives
            // "没有读取到纠错规则。".
            message = appended > 0 ? u"已导入 %1 条自动纠错。"_s.arg(appended) : u"没有读取到纠错规则。"_s;
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            message = failureMessage(error);
        }
        if (self)
            self->setStatusMessage(message);
    });
}
