#pragma once

#include "domain/recognition/RecordingState.h"
#include "ui/pages/home/HistoryView.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class ActivitySpinner;
class AppStore;
class AudioRecorder;
class HomeTopBar;
class HotkeyChip;
class LevelMeter;
class QLabel;
class QPushButton;
class WrappingLabel;

// The first page: how to dictate with the hotkey set in the settings, today's and the total count of
// dictated characters, the dictation's state (a title in its colour and the microphone's level meter), the
// buttons to start, stop or cancel a recording from the window, the last result, and the sheet of recent
// results. Everything follows the store and the recorder as they publish, in place. Main thread.
class HomePage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(HomePage)
public:
    static constexpr int pageMargin = 16;
    static constexpr int panelPadding = 24;
    static constexpr qreal panelCornerRadius = 14;
    static constexpr int lastResultMaximumWidth = 560;

    HomePage(AppStore& store, AudioRecorder& recorder, QWidget* parent = nullptr);
    ~HomePage() override;

    // The state's title ("就绪", "正在录音", …, a failure's own message) and its colour.
    static QString stateTitle(const RecordingState& state);
    static QColor stateColor(const RecordingState& state);
    // Where the hotkey is heard, the words before its chip: any application, or in a Wayland session, where
    // XWayland hears it, only X11 windows.
    static QString hotkeyLead();
    // How the hotkey with `keyCode` dictates.
    static QString gestureHint(quint16 keyCode);
    // Starts decoding the page's large image ahead of the page's first build.
    static void prefetchImages();

    HomeTopBar* topBar() const { return m_topBar; }
    LevelMeter* meter() const { return m_meter; }
    WrappingLabel* stateTitleLabel() const { return m_stateTitle; }
    QLabel* aiGestureHint() const { return m_aiHint; }
    // The words before the hotkey chip: where the hotkey is heard.
    QLabel* hotkeyLeadLabel() const { return m_hotkeyLead; }
    HotkeyChip* hotkeyChip() const { return m_chip; }
    WrappingLabel* gestureHintLabel() const { return m_gestureHint; }
    ActivitySpinner* spinner() const { return m_spinner; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* stopButton() const { return m_stop; }
    QPushButton* startButton() const { return m_start; }
    // The last result's box, hidden while there is none, and its text.
    QWidget* lastResultBox() const { return m_resultBox; }
    WrappingLabel* lastResultLabel() const { return m_result; }
    // The sheet of recent results while it is open.
    HistoryView* historySheet() const { return m_history; }
    bool showingHistory() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* makeCenter();
    void updateHotkey();
    void updateStatistics();
    void updateState();
    void updateLastResult();
    void updateMeter();
    void showHistory();
    QRect panelRect() const;

    AppStore& m_store;
    AudioRecorder& m_recorder;
    // The waves as decoded, held only while the panel keeps changing size (the timer runs from the last change).
    QImage m_waves;
    QTimer m_releaseWaves;
    // The waves scaled to the panel, without their transparent upper rows.
    struct ScaledWaves
    {
        static ScaledWaves of(const QImage& scaled);

        // The whole scaled picture's size, and its rows left out above the strip kept.
        QSize fullSize;
        int top = 0;
        QPixmap strip;
    };
    ScaledWaves m_scaledWaves;

    HomeTopBar* m_topBar;
    LevelMeter* m_meter;
    WrappingLabel* m_stateTitle;
    QLabel* m_aiHint;
    QLabel* m_hotkeyLead;
    HotkeyChip* m_chip;
    WrappingLabel* m_gestureHint;
    ActivitySpinner* m_spinner;
    QPushButton* m_cancel;
    QPushButton* m_stop;
    QPushButton* m_start;
    QWidget* m_resultBox;
    WrappingLabel* m_result;
    QPointer<HistoryView> m_history;
};
