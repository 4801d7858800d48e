#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class AppStore;
class GlossaryListModel;
class GlossaryListView;
class GlossaryTabStrip;
class QLabel;
class QLineEdit;
class QPushButton;
class TWSectionHeader;

// The page of the dictation vocabulary: the common words as chips and the correction rules as a table, side by
// side, each with its import and add controls, and a status line under them. It keeps no copy of either list: both
// views follow the store's lists, changing only the rows that differ. Adding, removing and importing go through
// the store; the status line then shows what was done, else the two counts. Main thread.
class GlossaryPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(GlossaryPage)
public:
    // Asks the user for one file over `parent`, titled `title` and offering `nameFilters`, and calls `done` once
    // it closes: with the file, or with nothing when the user cancelled.
    using FilePicker = std::function<void(QWidget& parent, const QString& title, const QStringList& nameFilters,
                                          std::function<void(std::optional<QUrl>)> done)>;

    explicit GlossaryPage(AppStore& store, QWidget* parent = nullptr);
    ~GlossaryPage() override;

    // Qt's own file dialog, window-modal; the page's picker unless another is set.
    static FilePicker dialogPicker();
    void setFilePicker(FilePicker picker);
    // What the two pickers offer: text, CSV and TSV files, and any file for a word list.
    static QStringList wordListFilters();
    static QStringList correctionFileFilters();

    // Adds the word field's text through the store, empties the field and says the words were updated (also when
    // the store took nothing).
    void addWord();
    void removeWord(const QUuid& id);
    // Adds the rule of the two fields through the store, empties them, closes the entry row and says the rules
    // were updated (also when the store took nothing).
    void addCorrection();
    void removeCorrection(const QUuid& id);

    // The result of the last add or import; empty until then, while the status line shows the counts.
    const QString& statusMessage() const { return m_statusMessage; }
    bool correctionEntryExpanded() const { return m_correctionEntryExpanded; }
    // A picker is open for the word list or the correction file.
    bool importingWords() const { return m_importingWords; }
    bool importingCorrections() const { return m_importingCorrections; }

    // The parts, in reading order.
    TWSectionHeader* header() const { return m_header; }
    GlossaryTabStrip* tabStrip() const { return m_tabStrip; }
    QPushButton* importWordsButton() const { return m_importWords; }
    QPushButton* addWordButton() const { return m_addWord; }
    QLineEdit* wordField() const { return m_wordField; }
    QPushButton* wordFieldAddButton() const { return m_wordFieldAdd; }
    GlossaryListView* wordView() const { return m_wordView; }
    GlossaryListModel* wordModel() const { return m_wordModel; }
    QLabel* wordsPlaceholder() const { return m_wordsPlaceholder; }
    QPushButton* importCorrectionsButton() const { return m_importCorrections; }
    QPushButton* addCorrectionButton() const { return m_addCorrection; }
    QWidget* correctionEntryRow() const { return m_entryRow; }
    QLineEdit* heardField() const { return m_heardField; }
    QLineEdit* replacementField() const { return m_replacementField; }
    QPushButton* entryAddButton() const { return m_entryAdd; }
    GlossaryListView* ruleView() const { return m_ruleView; }
    GlossaryListModel* ruleModel() const { return m_ruleModel; }
    QLabel* rulesPlaceholder() const { return m_rulesPlaceholder; }
    QLabel* statusLine() const { return m_statusLine; }

private:
    QWidget* makeWordsPanel();
    QWidget* makeCorrectionsPanel();
    QWidget* makeRuleTable();
    void refreshWords();
    void refreshRules();
    void refreshStatus();
    void setStatusMessage(const QString& message);
    void setCorrectionEntryExpanded(bool expanded);
    void pickWordList();
    void pickCorrectionFile();
    // Opens the picker for one kind of import unless it is open already, then runs `import` on the file chosen.
    void pick(bool GlossaryPage::*picking, const QString& title, const QStringList& filters,
              void (GlossaryPage::*import)(const QUrl&));
    void importWordList(const QUrl& file);
    void importCorrectionFile(const QUrl& file);

    AppStore& m_store;
    FilePicker m_picker;
    QString m_statusMessage;
    bool m_correctionEntryExpanded = false;
    bool m_importingWords = false;
    bool m_importingCorrections = false;

    TWSectionHeader* m_header = nullptr;
    GlossaryTabStrip* m_tabStrip = nullptr;
    QPushButton* m_importWords = nullptr;
    QPushButton* m_addWord = nullptr;
    QLineEdit* m_wordField = nullptr;
    QPushButton* m_wordFieldAdd = nullptr;
    GlossaryListModel* m_wordModel = nullptr;
    GlossaryListView* m_wordView = nullptr;
    QWidget* m_wordsEmpty = nullptr;
    QLabel* m_wordsPlaceholder = nullptr;
    QPushButton* m_importCorrections = nullptr;
    QPushButton* m_addCorrection = nullptr;
    QWidget* m_entryRow = nullptr;
    QLineEdit* m_heardField = nullptr;
    QLineEdit* m_replacementField = nullptr;
    QPushButton* m_entryAdd = nullptr;
    GlossaryListModel* m_ruleModel = nullptr;
    GlossaryListView* m_ruleView = nullptr;
    QWidget* m_rulesEmpty = nullptr;
    QLabel* m_rulesPlaceholder = nullptr;
    QLabel* m_statusLine = nullptr;
};
