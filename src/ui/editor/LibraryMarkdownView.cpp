#include "ui/editor/LibraryMarkdownView.h"

#include "app/library/LibraryWorkspaceModel.h"
#include "ui/design/FixedColors.h"
#include "ui/design/TWFonts.h"
#include "ui/editor/LineNumberRuler.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>

namespace {

// What the document makes of a text: every character that breaks a block comes back as LF, CR LF as one.
QString folded(const QString& text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (QChar& c : result) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1)
            c = u'\n';
    }
    return result;
}

bool breaksBlocks(const QString& text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u == u'\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1;
    });
}

enum class Sameness { different, lineForLine, equivalent };

// Whether the view, showing `shown`, shows `text`; lineForLine when position for position but CR LF.
Sameness compare(const QString& shown, const QString& text)
{
    if (shown == text)
        return Sameness::lineForLine;
    const QString folding = breaksBlocks(text) ? folded(text) : text;
    if (shown == folding)
        return Sameness::lineForLine;
    // Canonical equivalence only when plain comparison fails: composition costs a pass over both texts.
    return shown.normalized(QString::NormalizationForm_C) == folding.normalized(QString::NormalizationForm_C)
               ? Sameness::equivalent
               : Sameness::different;
}

} // namespace

LibraryMarkdownView::LibraryMarkdownView(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFont(TWFonts::monospaced(fontPixels));
    // The same colours enabled or not.
    QPalette colours = palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Text, FixedColors::markdownText);
        colours.setColor(group, QPalette::Base, FixedColors::white);
        colours.setColor(group, QPalette::Window, FixedColors::white);
    }
    setPalette(colours);
    document()->setDocumentMargin(textInset);
    setUndoRedoEnabled(true);

    m_ruler = new LineNumberRuler(this);
    setViewportMargins(rulerThickness, 0, 0, 0);
    connect(this, &QPlainTextEdit::updateRequest, m_ruler, [this](const QRect& area, int dy) {
        if (dy != 0)
            m_ruler->update();
        else
            m_ruler->update(0, area.y(), m_ruler->width(), area.height());
    });

    connect(document(), &QTextDocument::contentsChange, this, [this] {
        if (!m_updating)
            m_textTouched = true;
    });
    connect(this, &QPlainTextEdit::textChanged, this, &LibraryMarkdownView::reportText);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &LibraryMarkdownView::reportSelection);
    connect(this, &QPlainTextEdit::selectionChanged, this, &LibraryMarkdownView::reportSelection);
    refresh();
}

void LibraryMarkdownView::present(const QString& text, TextRange selection, bool editable, Change change)
{
    setGiven(text, change);
    m_selection = selection;
    m_editable = editable;
    refresh();
}

void LibraryMarkdownView::bind(LibraryWorkspaceModel* model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (!model)
        return;
    // Either signal runs the whole update, as the model's values stand then. The model announces every text it
    // sets at once, so a moved serial belongs to the text it holds now.
    m_modelSerial = model->editSerial();
    const auto follow = [this] {
        if (!m_model)
            return;
        const qint64 serial = m_model->editSerial();
        const Change change = serial != m_modelSerial ? Change::edit : Change::newDocument;
        m_modelSerial = serial;
        present(m_model->text(), m_model->selection(), !m_model->isReadonly(), change);
    };
    connect(model, &LibraryWorkspaceModel::textChanged, this, follow);
    connect(model, &LibraryWorkspaceModel::selectionChanged, this, follow);
    connect(model, &LibraryWorkspaceModel::isReadonlyChanged, this, follow);
    connect(this, &LibraryMarkdownView::textEdited, model, &LibraryWorkspaceModel::setText);
    connect(this, &LibraryMarkdownView::selectionEdited, model, &LibraryWorkspaceModel::setSelection);
    follow();
}

QString LibraryMarkdownView::shownText() const
{
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

TextRange LibraryMarkdownView::shownSelection() const
{
    const QTextCursor cursor = textCursor();
    const qsizetype start = toText(cursor.selectionStart());
    return {start, toText(cursor.selectionEnd()) - start};
}

void LibraryMarkdownView::setGiven(const QString& text, Change change)
{
    // The same text keeps its position map: a model answering a selection report gives it back unchanged.
    if (text.isSharedWith(m_text) || text == m_text)
        return;
    m_text = text;
    // Until the view puts it in: an edit after a new document is still part of that new document.
    if (change == Change::newDocument)
        m_newDocument = true;
    m_pairsInText.clear();
    m_pairsInView.clear();
}

qsizetype LibraryMarkdownView::toView(qsizetype position) const
{
    // Each CR LF pair wholly before the position is one unit shorter in the view.
    const qsizetype pairs =
        std::lower_bound(m_pairsInText.cbegin(), m_pairsInText.cend(), position - 1) - m_pairsInText.cbegin();
    return position - pairs;
}

qsizetype LibraryMarkdownView::toText(qsizetype position) const
{
    const qsizetype pairs =
        std::lower_bound(m_pairsInView.cbegin(), m_pairsInView.cend(), position) - m_pairsInView.cbegin();
    return position + pairs;
}

void LibraryMarkdownView::refresh()
{
    if (m_reporting) {
        // The model answers an edit the view is reporting: what it holds once the report is through is
        // applied then, so that a selection that has not been reported yet is not taken back.
        if (!m_updateQueued) {
            m_updateQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_updateQueued = false;
                    refresh();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    m_updating = true;
    apply();
    m_updating = false;
}

void LibraryMarkdownView::apply()
{
    const bool enabled = isEnabled();
    const bool editable = m_editable && enabled;
    setReadOnly(!editable);
    setTextInteractionFlags(editable  ? Qt::TextEditorInteraction
                            : enabled ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                      : Qt::NoTextInteraction);
    // Tab types a tab where the user may type, and moves on everywhere else.
    setTabChangesFocus(!editable);

    Sameness sameness = compare(m_shown, m_text);
    if (sameness == Sameness::different) {
        const QString target = breaksBlocks(m_text) ? folded(m_text) : m_text;
        if (!m_newDocument)
            replaceDifference(target);
        // A new document, or an edit that did not come out as the text given.
        if (m_newDocument || shownText() != target)
            setPlainText(m_text);
        m_shown = shownText();
        m_ruler->update();
        sameness = compare(m_shown, m_text);
    }
    m_newDocument = false;
    m_textTouched = false;
    m_pairsInText.clear();
    m_pairsInView.clear();
    if (sameness == Sameness::lineForLine && m_shown.size() != m_text.size()) {
        for (qsizetype at = m_text.indexOf(QStringLiteral("\r\n")); at >= 0;
             at = m_text.indexOf(QStringLiteral("\r\n"), at + 2)) {
            m_pairsInView.append(at - m_pairsInText.size());
            m_pairsInText.append(at);
        }
    }

    // The selection, cut to the text, then set only where it differs (the caret's end is kept).
    const qsizetype length = m_text.size();
    const qsizetype from = std::min<qsizetype>(std::max<qsizetype>(m_selection.location, 0), length);
    const qsizetype to = from + std::min<qsizetype>(length - from, std::max<qsizetype>(m_selection.length, 0));
    const qsizetype shownLength = m_shown.size();
    const int start = int(std::min(toView(from), shownLength));
    const int end = int(std::min(toView(to), shownLength));
    QTextCursor cursor = textCursor();
    if (cursor.selectionStart() != start || cursor.selectionEnd() != end) {
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
}

void LibraryMarkdownView::replaceDifference(const QString& target)
{
    const QString& shown = m_shown;
    const qsizetype common = std::min(shown.size(), target.size());
    qsizetype head = 0;
    while (head < common && shown[head] == target[head])
        ++head;
    // Never between the halves of a surrogate pair.
    if (head > 0 && shown[head - 1].isHighSurrogate())
        --head;
    qsizetype tail = 0;
    while (tail < common - head && shown[shown.size() - 1 - tail] == target[target.size() - 1 - tail])
        ++tail;
    if (tail > 0 && shown[shown.size() - tail].isLowSurrogate())
        --tail;

    // One edit block is one step of the undo history.
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(int(head));
    cursor.setPosition(int(shown.size() - tail), QTextCursor::KeepAnchor);
    const QString inserted = target.mid(head, target.size() - tail - head);
    if (inserted.isEmpty())
        cursor.removeSelectedText();
    else
        cursor.insertText(inserted);
    // Qt merges typing into an insertion that ends an edit block; a last step that inserts nothing keeps the
    // keystrokes after this edit a step of their own.
    cursor.setBlockFormat(cursor.blockFormat());
    cursor.endEditBlock();
}

void LibraryMarkdownView::reportText()
{
    if (m_updating || !m_textTouched)
        return;
    m_textTouched = false;
    QString now = shownText();
    if (now == m_shown)
        return;
    m_shown = now;
    setGiven(now, Change::edit);
    m_ruler->update();
    const bool outer = !m_reporting;
    m_reporting = true;
    Q_EMIT textEdited(now);
    m_reporting = !outer;
}

void LibraryMarkdownView::reportSelection()
{
    if (m_updating)
        return;
    // Qt moves the caret before it reports the edit that moved it: the text goes first.
    reportText();
    const TextRange now = shownSelection();
    if (now == m_selection)
        return;
    m_selection = now;
    const bool outer = !m_reporting;
    m_reporting = true;
    Q_EMIT selectionEdited(now);
    m_reporting = !outer;
}

void LibraryMarkdownView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    m_ruler->setGeometry(area.left(), area.top(), rulerThickness, area.height());
}

void LibraryMarkdownView::changeEvent(QEvent* event)
{
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refresh();
}
