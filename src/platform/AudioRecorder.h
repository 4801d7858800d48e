#pragma once

#include "domain/AudioInputDevice.h"
#include "platform/AudioCaptureBackend.h"

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// The microphone recorder: its device list and selection, and the state the pages show.
// Main thread.
class AudioRecorder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AudioRecorder)
public:
    explicit AudioRecorder(std::unique_ptr<AudioCaptureBackend> backend, QObject* parent = nullptr);
    ~AudioRecorder() override;

    const QList<AudioInputDevice>& inputDevices() const { return m_inputDevices; }
    std::optional<quint32> selectedInputDeviceID() const { return m_selectedInputDeviceID; }
    std::optional<AudioInputDevice> selectedDevice() const;

    void refreshInputDevices();
    // Ignored for a device that is not listed or while a test runs.
    void selectInputDevice(std::optional<quint32> id);
    // The first listed device with that UID, or none.
    void selectInputDevice(const QString& uid);

    int permissionRevision() const { return m_permissionRevision; }
    void setPermissionRevision(int revision);

    bool isTesting() const { return m_isTesting; }
    const QString& liveTranscript() const { return m_liveTranscript; }
    void setLiveTranscript(const QString& text);
    const QString& liveTranscriptStatus() const { return m_liveTranscriptStatus; }
    void setLiveTranscriptStatus(const QString& text);

    // Ends a capture or a microphone test without a result.
    void cancel();

    // Installed by the store: a capture that failed while running (main thread).
    std::function<void(const QString&)> onCaptureFailure;
    // Installed by the recording start: each converted PCM chunk (capture thread).
    std::function<void(const QByteArray&)> onPCM;

Q_SIGNALS:
    void inputDevicesChanged();
    void selectedInputDeviceIDChanged();
    void permissionRevisionChanged();
    void isTestingChanged();
    void liveTranscriptChanged();
    void liveTranscriptStatusChanged();

private:
    std::unique_ptr<AudioCaptureBackend> m_backend;
    QList<AudioInputDevice> m_inputDevices;
    std::optional<quint32> m_selectedInputDeviceID;
    int m_permissionRevision = 0;
    bool m_isTesting = false;
    QString m_liveTranscript;
    QString m_liveTranscriptStatus;
};
