#pragma once

#include "domain/core/AsyncTask.h"
#include "domain/core/Clock.h"
#include "domain/audio/AudioInputDevice.h"
#include "platform/audio/AudioCaptureBackend.h"
#include "platform/audio/MicrophoneAuthorization.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

struct CaptureSink;

// The microphone recorder: one capture at a time of the selected device, converted to 16 kHz
// mono 16-bit PCM, written to "recording-<UUID>.wav" in the recordings folder and handed chunk by
// chunk to the sink given to start(); plus the device list and selection, the permission request
// and the microphone test. Its duration, meter tick, no-audio watchdog and test length run on the
// clock it is given. Main thread; only the capture's buffer handling runs on the capture thread,
// and it reaches this object only through queued calls keyed by the capture identifier.
class AudioRecorder : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(AudioRecorder)
public:
    // Receives each converted chunk on the capture thread, after the file has it.
    using PcmSink = std::function<void(const QByteArray&)>;

    // `clock` must outlive the recorder.
    AudioRecorder(std::unique_ptr<AudioCaptureBackend> backend, std::unique_ptr<MicrophoneAuthorization> authorization,
                  Clock& clock, QObject* parent = nullptr);
    ~AudioRecorder() override;

    // --- capture ---
    // Starts a capture of the selected device whose chunks go to `sink` (a microphone test never
    // hands any on). Throws AudioRecorderError, StorageError or AudioSystemError; a failed start
    // leaves no file behind.
    void start(PcmSink sink = {});
    // Ends the capture and returns its complete WAVE file, which the caller then owns; nothing
    // when no capture runs. After inputLost() the file holds what was captured until then.
    std::optional<QString> stop();
    // Stops a microphone test, ends a capture and deletes its file.
    void cancel();
    // Why the current or last capture is unusable, if it is.
    std::optional<QString> recordingProblem() const;

    bool isRecording() const { return m_isRecording; }
    float level() const { return m_level; }
    double duration() const { return m_duration; }
    qint64 capturedFrames() const { return m_capturedFrames; }
    float capturePeak() const { return m_capturePeak; }
    const std::optional<QString>& captureError() const { return m_captureError; }

    // --- devices ---
    const QList<AudioInputDevice>& inputDevices() const { return m_inputDevices; }
    std::optional<quint32> selectedInputDeviceID() const { return m_selectedInputDeviceID; }
    std::optional<AudioInputDevice> selectedDevice() const;
    void refreshInputDevices();
    void selectInputDevice(std::optional<quint32> id);
    void selectInputDevice(const QString& uid);

    // --- permission and test ---
    MicrophoneAuthorization::Status authorizationStatus() const { return m_authorization->status(); }
    QCoro::Task<bool> requestMicrophonePermission();
    QCoro::Task<> runMicrophoneTest();
    void cancelMicrophoneTest();
    bool isTesting() const { return m_isTesting; }
    const QString& testMessage() const { return m_testMessage; }
    qint64 permissionRevision() const { return m_permissionRevision; }
    void setPermissionRevision(qint64 revision);

    // --- written by the dictation pipeline ---
    const QString& liveTranscript() const { return m_liveTranscript; }
    void setLiveTranscript(const QString& text);
    const QString& liveTranscriptStatus() const { return m_liveTranscriptStatus; }
    void setLiveTranscriptStatus(const QString& text);

Q_SIGNALS:
    void isRecordingChanged();
    void isTestingChanged();
    void levelChanged();
    void durationChanged();
    void inputDevicesChanged();
    void selectedInputDeviceIDChanged();
    void testMessageChanged();
    void permissionRevisionChanged();
    void capturedFramesChanged();
    void capturePeakChanged();
    void captureErrorChanged();
    void liveTranscriptChanged();
    void liveTranscriptStatusChanged();
    // A running capture failed; it has already ended and its file is gone.
    void captureFailed(const QString& message);
    // The microphone of the running capture went away (unplugged, the audio system gone): nothing
    // more is captured, but the capture still counts as recording and keeps its file, so stop()
    // returns what was captured until then. At most once per capture.
    void inputLost(const QString& reason);

private:
    friend struct CaptureSink;

    void receiveLevel(float peak, quint32 frames, const QUuid& sessionID);
    void setCaptureError(const QString& description, const QUuid& sessionID);
    void handleInputLost(const QString& reason, const QUuid& sessionID);
    void scheduleMeterTick();
    void updateDuration();
    void cleanupMeter();
    double elapsedSeconds() const;

    void setIsRecording(bool value);
    void setIsTesting(bool value);
    void setLevel(float value);
    void setDuration(double value);
    void setTestMessage(const QString& value);
    void setCapturedFrames(qint64 value);
    void setCapturePeak(float value);
    void publishCaptureError(const std::optional<QString>& value);
    void setSelectedInputDeviceID(std::optional<quint32> id);

    std::unique_ptr<AudioCaptureBackend> m_backend;
    std::unique_ptr<MicrophoneAuthorization> m_authorization;
    Clock& m_clock;

    bool m_isRecording = false;
    bool m_isTesting = false;
    float m_level = 0;
    double m_duration = 0;
    QList<AudioInputDevice> m_inputDevices;
    std::optional<quint32> m_selectedInputDeviceID;
    QString m_testMessage = QStringLiteral("尚未测试麦克风");
    qint64 m_permissionRevision = 0;
    qint64 m_capturedFrames = 0;
    float m_capturePeak = 0;
    std::optional<QString> m_captureError;
    QString m_liveTranscript;
    QString m_liveTranscriptStatus = QStringLiteral("正在连接实时识别…");

    std::unique_ptr<AudioCaptureStream> m_stream;
    std::shared_ptr<CaptureSink> m_sink;
    std::optional<QString> m_recordingPath;
    // The context of the pending meter tick: dropping it cancels the tick.
    std::unique_ptr<QObject> m_meter;
    std::optional<std::chrono::nanoseconds> m_startedAt;
    std::optional<AsyncTask> m_testTask;
    float m_testPeak = 0;
    std::optional<QUuid> m_captureID;
    std::optional<QUuid> m_testRequestID;
};
