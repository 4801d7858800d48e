#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class LibraryWorkspaceModel;
class RolesPlainButton;

// The strip above the Markdown editor: undo and redo, then the Markdown markers (bold, italic, link, headings 1
// to 3, list, code), each wrapping the editor's selection through the model. Its buttons never take the focus, so
// the editor keeps it, its selection and the undo history undo and redo act on: they go to whichever text
// field has the focus. 36 px high, on a light grey with a divider along the bottom. Main thread.
class RolesFormattingToolbar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesFormattingToolbar)
public:
    static constexpr int barHeight = 36;

    explicit RolesFormattingToolbar(LibraryWorkspaceModel* model, QWidget* parent = nullptr);

    // Left to right.
    const QList<RolesPlainButton*>& buttons() const { return m_buttons; }

    // The focus widget's own undo and redo.
    static void undo();
    static void redo();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<LibraryWorkspaceModel> m_model;
    QList<RolesPlainButton*> m_buttons;
};
