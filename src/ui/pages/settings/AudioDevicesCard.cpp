#include "ui/pages/settings/AudioDevicesCard.h"

#include "app/store/AppStore.h"
#include "domain/core/AsyncTask.h"
#include "platform/audio/AudioRecorder.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/pages/settings/MicrophoneLevelBar.h"
#include "ui/pages/settings/SettingsPage.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString testingText = u"测试中"_s;
// The label beside the bar is 34 px wide, or as wide as "测试中" needs where that is more.
constexpr int testingLabelWidth = 34;

} // namespace

AudioDevicesCard::AudioDevicesCard(AppStore& store, AudioRecorder& recorder, QWidget* parent)
    : TWCard(new QVBoxLayout, parent), m_store(store), m_recorder(recorder)
{
    setObjectName(u"audioDevicesCard"_s);
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setSpacing(14);
    column->addWidget(SettingsPage::sectionTitle(u"语音设备"_s, this));

    m_empty = TWText::label(u"未检测到麦克风设备"_s, SettingsPage::smallFont(), TWTokens::secondaryText, this);
    m_empty->setObjectName(u"noDeviceLabel"_s);
    column->addWidget(m_empty);

    m_deviceRow = new QWidget(this);
    m_deviceRow->setObjectName(u"deviceRow"_s);
    auto* deviceRow = new QHBoxLayout(m_deviceRow);
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->setSpacing(12);
    QLabel* label = TWText::label(u"麦克风"_s, font(), TWTokens::mainText, m_deviceRow);
    label->setFixedWidth(52);
    deviceRow->addWidget(label);
    m_picker = new QComboBox(m_deviceRow);
    m_picker->setObjectName(u"devicePicker"_s);
    m_picker->setAccessibleName(u"麦克风"_s);
    // A long device name must not widen the page: the picker takes the room the row leaves.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(8);
    m_picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_listed.size())
            return;
        m_store.setInputDevice(m_listed.at(index).first);
        // The recorder may refuse (a capture runs): the picker shows what it actually selected.
        updateSelection();
    });
    // Assistive technology names the picker by its label.
    label->setBuddy(m_picker);
    deviceRow->addWidget(m_picker, 1);
    m_testButton = new QPushButton(m_deviceRow);
    m_testButton->setObjectName(u"microphoneTestButton"_s);
    m_testButton->setFont(SettingsPage::smallFont());
    connect(m_testButton, &QPushButton::clicked, this, &AudioDevicesCard::pressTest);
    deviceRow->addWidget(m_testButton);
    column->addWidget(m_deviceRow);

    // The row is as high as its bar; the label beside the bar is taller than that and is laid over the row's
    // end, centred on the bar (see placeTestingLabel()).
    m_levelRow = new QWidget(this);
    m_levelRow->setObjectName(u"levelRow"_s);
    m_levelRow->setFixedHeight(MicrophoneLevelBar::barHeight);
    auto* levelRow = new QHBoxLayout(m_levelRow);
    levelRow->setContentsMargins(0, 0, 0, 0);
    levelRow->setSpacing(12);
    m_bar = new MicrophoneLevelBar(m_levelRow);
    m_bar->setObjectName(u"levelBar"_s);
    levelRow->addWidget(m_bar, 1);
    m_testing = TWText::label({}, SettingsPage::smallFont(), TWTokens::secondaryText, this);
    m_testing->setObjectName(u"testingLabel"_s);
    m_testing->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_testing->setFixedSize(std::max(testingLabelWidth, m_testing->fontMetrics().horizontalAdvance(testingText)),
                            m_testing->fontMetrics().height());
    m_testing->setProperty("auditOverlay", true);
    levelRow->addSpacing(m_testing->width());
    column->addWidget(m_levelRow);
    m_levelRow->installEventFilter(this);

    m_testMessage = new WrappingLabel(this);
    m_testMessage->setObjectName(u"testMessage"_s);
    m_testMessage->setFont(SettingsPage::smallFont());
    TWText::setColor(*m_testMessage, TWTokens::secondaryText);
    column->addWidget(m_testMessage);

    connect(&recorder, &AudioRecorder::inputDevicesChanged, this, &AudioDevicesCard::updateDevices);
    connect(&recorder, &AudioRecorder::selectedInputDeviceIDChanged, this, &AudioDevicesCard::updateSelection);
    connect(&recorder, &AudioRecorder::isRecordingChanged, this, &AudioDevicesCard::updateActivity);
    connect(&recorder, &AudioRecorder::isTestingChanged, this, &AudioDevicesCard::updateActivity);
    connect(&recorder, &AudioRecorder::levelChanged, this, [this] { m_bar->setLevel(m_recorder.level()); });
    connect(&recorder, &AudioRecorder::testMessageChanged, this,
            [this] { m_testMessage->setText(m_recorder.testMessage()); });
    m_bar->setLevel(recorder.level());
    m_testMessage->setText(recorder.testMessage());
    updateDevices();
    updateActivity();
}

void AudioDevicesCard::updateDevices()
{
    QList<QPair<quint32, QString>> devices;
    for (const AudioInputDevice& device : m_recorder.inputDevices())
        devices.append({device.id, device.displayName()});
    // The list is published on every refresh, once a second: refilled only when it changed, so an open
    // popup stays open.
    if (devices != m_listed) {
        m_listed = devices;
        const QSignalBlocker quiet(m_picker);
        m_picker->clear();
        for (const auto& [id, name] : std::as_const(m_listed))
            m_picker->addItem(name);
    }
    const bool none = m_listed.isEmpty();
    m_empty->setVisible(none);
    m_deviceRow->setVisible(!none);
    m_levelRow->setVisible(!none);
    m_testing->setVisible(!none);
    m_testMessage->setVisible(!none);
    updateSelection();
}

void AudioDevicesCard::updateSelection()
{
    // Identifiers start at 0, so only the selected device's own identifier marks an entry; no selection marks
    // none.
    const std::optional<AudioInputDevice> selected = m_recorder.selectedDevice();
    int index = -1;
    if (selected) {
        const auto found = std::find_if(m_listed.cbegin(), m_listed.cend(), [&](const QPair<quint32, QString>& entry) {
            return entry.first == selected->id;
        });
        if (found != m_listed.cend())
            index = int(found - m_listed.cbegin());
    }
    if (m_picker->currentIndex() != index) {
        const QSignalBlocker quiet(m_picker);
        m_picker->setCurrentIndex(index);
    }
}

void AudioDevicesCard::updateActivity()
{
    const bool recording = m_recorder.isRecording();
    const bool testing = m_recorder.isTesting();
    m_picker->setEnabled(!recording && !testing);
    m_testButton->setText(testing ? u"停止测试"_s : u"测试麦克风"_s);
    // During a dictation only; a running test can always be stopped.
    m_testButton->setEnabled(!recording || testing);
    m_testing->setText(testing ? testingText : QString());
}

void AudioDevicesCard::pressTest()
{
    if (m_recorder.isTesting()) {
        m_recorder.cancelMicrophoneTest();
        return;
    }
    // The test is the recorder's: it runs to its end whatever becomes of this card.
    const QPointer<AudioRecorder> recorder(&m_recorder);
    AsyncTask::start([recorder](CancellationToken) -> QCoro::Task<> {
        if (recorder)
            co_await recorder->runMicrophoneTest();
    });
}

bool AudioDevicesCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_levelRow && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeTestingLabel();
    return TWCard::eventFilter(watched, event);
}

void AudioDevicesCard::placeTestingLabel()
{
    const QRect row = m_levelRow->geometry();
    m_testing->move(row.right() + 1 - m_testing->width(), row.y() + (row.height() - m_testing->height()) / 2);
    m_testing->raise();
}
