#pragma once

#include <QFont>
#include <QWidget>

class AppStore;
class AudioRecorder;
class PageLoop;
class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;

// The settings page: the microphone and its test, the four permissions, the hotkey, how the application
// starts, the update checks and the about card, one card each under the page's title. Every control shows
// the store's or the recorder's current state and follows their signals in place; it changes them only when
// the user acts. While the page is on screen it refreshes the permission state once a second on the store's
// clock. Main thread.
class SettingsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingsPage)
public:
    SettingsPage(AppStore& store, AudioRecorder& recorder, QWidget* parent = nullptr);

    // The page's explanatory and status texts and small buttons: 12 px regular.
    static QFont smallFont();
    // A card's title: 16 px semibold.
    static QLabel* sectionTitle(const QString& text, QWidget* parent);

    QScrollArea* scrollArea() const { return m_scroll; }
    PageLoop* refreshLoop() const { return m_loop; }

private:
    QWidget* makeHotkeyCard();
    QWidget* makeStartupCard();
    void updateHotkey();
    void updateStartup();
    void chooseHotkey(int index);

    AppStore& m_store;
    QScrollArea* m_scroll;
    PageLoop* m_loop;
    QComboBox* m_hotkeyPicker = nullptr;
    QLabel* m_hotkeyHint = nullptr;
    QLabel* m_hotkeyStatus = nullptr;
    QCheckBox* m_launchAtLogin = nullptr;
    QCheckBox* m_silentLaunch = nullptr;
};
