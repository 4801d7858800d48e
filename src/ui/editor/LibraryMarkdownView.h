#pragma once

#include "domain/library/TextRange.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>

class LibraryWorkspaceModel;
class LineNumberRuler;

// The library editor's one text surface: Markdown edited as plain text (no rendering), in the monospaced
// font, with line numbers in a 32 px ruler on the left. Lines wrap at the view's width; no horizontal
// scrolling.
//
// The text and the selection come in through present() (or a binding to the workspace model) and go back
// out as textEdited/selectionEdited, the selection in UTF-16 units of the text. Nothing the view is given
// comes back: a text it already shows (compared with line ends folded and, failing that, after canonical
// composition) leaves it untouched, caret and undo history included. A different text of a new document
// replaces the view's and clears the undo history, so undo never reaches into a document shown before; an edit
// of the document shown (formatting, an import) replaces only the range where the two differ, as one step of
// that history, so undo and redo go through typing and such edits alike. A selection beyond the text is
// applied cut to it. Each user edit reports the whole text once.
//
// The document keeps lines apart as blocks: a text with CR LF line ends shows one position less per line end,
// and positions are mapped between the two; a lone CR, U+2029 and U+FDD0/U+FDD1 each break a line in the view
// and come back as LF after an edit. Main thread.
class LibraryMarkdownView : public QPlainTextEdit
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryMarkdownView)
public:
    static constexpr int rulerThickness = 32;
    static constexpr int textInset = 10;
    static constexpr int fontPixels = 12;

    // What a text that differs from the one shown is to the view.
    enum class Change { newDocument, edit };

    explicit LibraryMarkdownView(QWidget* parent = nullptr);

    // The text, the selection within it and whether the user may type. The user can select and copy a
    // text that is not editable, unless the view is disabled.
    void present(const QString& text, TextRange selection, bool editable, Change change = Change::newDocument);

    // Follows the model's text, selection and read-only flag, and writes the user's edits and selection
    // back to it. A text the model changed as an edit (its edit serial moved) is an edit of the document shown;
    // any other is a new document.
    void bind(LibraryWorkspaceModel* model);

    // The text as the view holds it, lines separated by LF.
    QString shownText() const;
    // The view's selection in units of the text last presented or edited.
    TextRange shownSelection() const;

    LineNumberRuler* ruler() const { return m_ruler; }

Q_SIGNALS:
    void textEdited(const QString& text);
    void selectionEdited(TextRange selection);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend class LineNumberRuler;

    // Puts the text and selection given last into the view, unless the view is reporting an edit right now
    // (what the model answers to that is applied on the next turn of the event loop).
    void refresh();
    void apply();
    void reportText();
    void reportSelection();
    void setGiven(const QString& text, Change change);
    // Puts `target`, the given text as the view holds it, in place of the range where the shown text differs.
    void replaceDifference(const QString& target);
    // Positions between the text given last and the view.
    qsizetype toView(qsizetype position) const;
    qsizetype toText(qsizetype position) const;

    LineNumberRuler* m_ruler;
    QPointer<LibraryWorkspaceModel> m_model;

    // What the view was given (or reported) last.
    QString m_text;
    TextRange m_selection;
    bool m_editable = false;
    // A text given since the view last put one in came from a new document.
    bool m_newDocument = false;
    // The bound model's edit serial as last followed.
    qint64 m_modelSerial = 0;
    // Where the text given holds CR LF pairs, for mapping positions: the index of each CR, and where that line
    // end lies in the view. Empty when the view does not show that text line end for line end.
    QList<qsizetype> m_pairsInText;
    QList<qsizetype> m_pairsInView;

    // The view's text as reported or put in last.
    QString m_shown;
    bool m_updating = false;
    bool m_reporting = false;
    bool m_updateQueued = false;
    bool m_textTouched = false;
};
