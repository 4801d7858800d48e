#pragma once

#include "ui/design/TWCard.h"

#include <QList>
#include <QPair>
#include <QString>

class AppStore;
class AudioRecorder;
class MicrophoneLevelBar;
class QComboBox;
class QLabel;
class QPushButton;

// The settings page's microphone card: the device picker and the test button, the level bar with "测试中"
// beside it during a test, and the test's message under them; "未检测到麦克风设备" in their place while the
// recorder lists no device. Main thread.
class AudioDevicesCard : public TWCard
{
    Q_OBJECT
    Q_DISABLE_COPY(AudioDevicesCard)
public:
    AudioDevicesCard(AppStore& store, AudioRecorder& recorder, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateDevices();
    void updateSelection();
    void updateActivity();
    void pressTest();
    void placeTestingLabel();

    AppStore& m_store;
    AudioRecorder& m_recorder;
    QLabel* m_empty;
    QWidget* m_deviceRow;
    QComboBox* m_picker;
    QPushButton* m_testButton;
    QWidget* m_levelRow;
    MicrophoneLevelBar* m_bar;
    QLabel* m_testing;
    QLabel* m_testMessage;
    // What the picker lists: each device's identifier and name, in the recorder's order.
    QList<QPair<quint32, QString>> m_listed;
};
