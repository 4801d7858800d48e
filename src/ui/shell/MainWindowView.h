#pragma once

#include <QWidget>

class AppStore;
class QLabel;

// The main window's root view.
class MainWindowView : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(MainWindowView)
public:
    explicit MainWindowView(AppStore& store, QWidget* parent = nullptr);

private:
    void updateStatus();

    AppStore& m_store;
    QLabel* m_status;
};
