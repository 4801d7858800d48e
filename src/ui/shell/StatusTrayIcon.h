#pragma once

#include <QObject>

#include <functional>
#include <memory>

class AppStore;
class QMenu;
class QSystemTrayIcon;

// The tray icon ("menu-bar extra") that follows the recording state, with its menu. Where the
// desktop has no tray the icon simply isn't shown; the application works without it.
class StatusTrayIcon : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StatusTrayIcon)
public:
    StatusTrayIcon(AppStore& store, std::function<void()> showMainWindow, QObject* parent = nullptr);
    ~StatusTrayIcon() override;

    QMenu* menu() const { return m_menu.get(); }
    QSystemTrayIcon* icon() const { return m_icon.get(); }

private:
    void rebuild();

    AppStore& m_store;
    std::function<void()> m_showMainWindow;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
