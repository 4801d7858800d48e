#pragma once

#include <QListView>
#include <QUuid>

// A list of the glossary page (the word chips, the rule rows), drawn by a RemovableEntryDelegate, scrolling
// vertically only. Space, Return or Delete on the current entry asks for its removal, as a click on its remove
// control does. Main thread.
class GlossaryListView : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY(GlossaryListView)
public:
    explicit GlossaryListView(QWidget* parent = nullptr);

    // Lays the entries out as a grid of equal columns, as many as fit at `minimumColumnWidth` with `columnSpacing`
    // between them, rows `rowSpacing` apart; an entry fills its cell's width. Called once the delegate is set.
    void useGrid(int minimumColumnWidth, int columnSpacing, int rowSpacing);
    // The width of a grid cell; 0 when the view is a plain list.
    int cellWidth() const { return m_cellWidth; }
    int columnCount() const;

Q_SIGNALS:
    // The identifier of the entry to remove.
    void removeRequested(const QUuid& id);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void layOutGrid();
    int gridWidth() const;

    int m_minimumColumnWidth = 0;
    int m_columnSpacing = 0;
    int m_rowSpacing = 0;
    int m_cellWidth = 0;
};
