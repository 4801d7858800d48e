// The start-up benchmark's baseline: what any Qt Widgets program costs to show one empty window.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral(ZV_BARE_WINDOW_TITLE));
    // The application's minimum size: the window's backing store is part of the memory compared.
    window.resize(1000, 680);
    window.show();
    return app.exec();
}
