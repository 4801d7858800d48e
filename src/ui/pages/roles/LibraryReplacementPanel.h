#pragma once

#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QWidget>

#include <utility>

class QScrollArea;

// The role's banned-word replacement rules as a read-only table on the library card: each rule a "before" and
// an "after" block with an arrow between, in one to three columns by the panel's own width (the scroll bar never
// moves the thresholds), filled column by column. Blocks are 72 px wide and wrap their text, so a long text only
// makes its own row taller. The panel only draws what it is given. Main thread.
class LibraryReplacementPanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryReplacementPanel)
public:
    static constexpr int blockWidth = 72;
    static constexpr int arrowWidth = 18;
    // Around the columns, on every edge.
    static constexpr int padding = 12;

    explicit LibraryReplacementPanel(QWidget* parent = nullptr);

    void setRules(const QList<CorrectionEntry>& rules);
    const QList<CorrectionEntry>& rules() const { return m_rules; }
    // The columns the rules are laid out in now.
    int columns() const { return m_columns; }

    // The columns for the width left inside the padding.
    static int columnCount(int available);
    // The rules of each column but the last.
    static qsizetype rowCount(qsizetype rules, int columns);
    // The indexes [first, last) of the rules in `column`; empty past the last rule.
    static std::pair<qsizetype, qsizetype> slice(qsizetype rules, int columns, int column);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Lays the rules out again in the columns the width gives.
    void rebuild();
    QWidget* makeColumn(int column, QWidget* parent) const;

    QList<CorrectionEntry> m_rules;
    QScrollArea* m_scroll;
    int m_columns = 0;
};
