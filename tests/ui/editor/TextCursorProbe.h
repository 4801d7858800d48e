#pragma once

#include "domain/library/TextRange.h"

#include <QPlainTextEdit>
#include <QTextCursor>

// What the Markdown view's tests read and set of its selection, through its own cursor.
namespace TextCursorProbe {

inline TextRange selection(const QPlainTextEdit& view)
{
    const QTextCursor cursor = view.textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

inline void select(QPlainTextEdit& view, int from, int to)
{
    QTextCursor cursor = view.textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    view.setTextCursor(cursor);
}

} // namespace TextCursorProbe
