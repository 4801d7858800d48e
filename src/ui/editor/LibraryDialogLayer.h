#pragma once

#include <QPointer>
#include <QWidget>

class LibraryDialogSurface;
class LibraryWorkspaceModel;

// The library editor's dialogs over the whole window: while the workspace model holds a dialog, a backdrop
// (clear for create, rename and delete, dimmed otherwise; it takes clicks either way, and a click on it closes
// the dialog) with the dialog's card in the middle, at least 24 px from the window's edges: a white rounded card
// with a thin outline and a soft shadow around the dialog's surface. A new dialog gets a new surface; a change of
// the library's generation (another account) closes the dialog. Hidden, and taking no clicks, without a dialog.
// Main thread.
class LibraryDialogLayer : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryDialogLayer)
public:
    static constexpr int margin = 24;
    static constexpr qreal cornerRadius = 14;

    // Lies over `window` (a child of it) and follows its size.
    LibraryDialogLayer(LibraryWorkspaceModel* model, QWidget* window);

    // The surface of the dialog shown, null without one.
    LibraryDialogSurface* surface() const;
    // Whether the backdrop is dimmed for the dialog shown.
    bool dimmed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    void layOut();
    void close();

    QPointer<LibraryWorkspaceModel> m_model;
    QPointer<LibraryDialogSurface> m_surface;
};
