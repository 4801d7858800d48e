/*
 * Runs one capture from opening the device to handing over or deleting its file. start() builds a
 * sink shared with the stream's callbacks; on the capture thread each buffer is converted,
 * appended to the file, passed to the chunk handler and then reported to the main thread as a peak
 * and a frame count. Those reports carry the capture's identifier, so one that arrives after its
 * capture has ended is dropped. stop() joins the stream before closing the file, and cancelling,
 * failing and the microphone test all end a capture through it. The test is an ordinary capture
 * with a timer, whose file is deleted.
 */
#include "platform/audio/AudioRecorder.h"

#include "domain/audio/AudioInputSelection.h"
#include "domain/core/Clock.h"
#include "domain/core/Logging.h"
#include "platform/storage/AppDirectories.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioRecorderError.h"
#include "platform/audio/AudioSystemError.h"
#include "platform/audio/WavFileWriter.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;

namespace {
const QString captureFailurePrefix = QStringLiteral("麦克风录音失败：");
// The duration and the falling level are refreshed this often; the tick also checks for no audio.
constexpr std::chrono::milliseconds meterInterval = 80ms;
// A capture that has delivered no frame by the first tick this long after its start has failed.
constexpr std::chrono::milliseconds noAudioTimeout = 3s;
// The microphone test's length, as its message tells the user.
constexpr std::chrono::milliseconds microphoneTestDuration = 5s;

// Truncates to whole milliseconds: 1.9 ms counts as 1.
qint64 millisecondsBetween(std::chrono::nanoseconds from, std::chrono::nanoseconds to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// Decides which advice recordingProblem() gives for a silent capture; it has no influence on which
// device is selected.
bool isVirtualTransport(quint32 transport)
{
    return transport == AudioInputDevice::fourCharCode("virt") || transport == AudioInputDevice::fourCharCode("grup");
}

// Accepts the result of stop() as it is: without a running capture there is no path and nothing is
// deleted.
void removeFile(const std::optional<QString>& path)
{
    if (path)
        QFile::remove(*path);
}
} // namespace

// What the capture thread works with: made on the main thread before the stream starts, used only
// by the capture thread while it runs, released on the main thread after the stream has stopped.
struct CaptureSink
{
    CaptureSink(const AudioInputFormat& format, const QString& path) : converter(format), writer(path) {}

    // Declared before the writer and so constructed first: a format the converter rejects throws
    // before the writer is constructed for the path.
    AudioConverter converter;
    WavFileWriter writer;
    QUuid captureID;
    std::function<void(const QByteArray&)> chunkHandler;
    // Queued calls to a deleted recorder are discarded by Qt, and the recorder joins the capture
    // thread before it goes away, so this pointer is never used after the recorder is gone.
    AudioRecorder* recorder = nullptr;
    // Refilled by each buffer, so that its memory is reused; whatever must outlive the current
    // call needs a copy.
    std::vector<qint16> converted;

    void handleBuffer(const float* samples, qsizetype frames)
    {
        try {
            converter.convert(samples, frames, converted);
        } catch (const AppError& error) {
            reportFailure(error.description());
            return;
        }
        // The resampler may hold back its first frames. Such a buffer writes nothing and doesn't
        // count towards the captured frames.
        if (converted.empty())
            return;
        try {
            writer.append(converted.data(), qsizetype(converted.size()));
        } catch (const AppError& error) {
            reportFailure(error.description());
            return;
        }
        // Widened to int because the magnitude of -32768 doesn't fit in 16 bits.
        int loudest = 0;
        for (const qint16 sample : converted)
            loudest = std::max(loudest, std::abs(int(sample)));
        // A sample of 32767 gives 1.0, while -32768 gives slightly more; receiveLevel() clamps the
        // level it derives from this.
        const float peak = float(loudest) / 32767.0f;
        if (chunkHandler) {
            // The file always has these samples before the handler sees them.
            QByteArray chunk(reinterpret_cast<const char*>(converted.data()), qsizetype(converted.size() * 2));
            // The byte array owns a copy, two bytes per sample, so the handler may keep it after
            // the next buffer has overwritten `converted`.
            chunkHandler(chunk);
        }
        const quint32 produced = quint32(converted.size());
        // The lambda captures copies, not this sink: the call runs later on the main thread, when
        // stop() may already have released the sink.
        const QUuid id = captureID;
        AudioRecorder* target = recorder;
        QMetaObject::invokeMethod(
            target,
            [target, peak, produced, id] {
                if (target->m_captureID == id)
                    target->receiveLevel(peak, produced, id);
            },
            Qt::QueuedConnection);
    }

    // Buffers keep coming until the main thread handles the first report, so several failures may
    // be queued. The first one ends the capture and clears its identifier; the rest no longer
    // match.
    void reportFailure(const QString& description)
    {
        const QUuid id = captureID;
        AudioRecorder* target = recorder;
        QMetaObject::invokeMethod(
            target, [target, description, id] { target->setCaptureError(description, id); }, Qt::QueuedConnection);
    }

    void reportInputLost(const QString& reason)
    {
        const QUuid id = captureID;
        AudioRecorder* target = recorder;
        QMetaObject::invokeMethod(
            target, [target, reason, id] { target->handleInputLost(reason, id); }, Qt::QueuedConnection);
    }
};

AudioRecorder::AudioRecorder(std::unique_ptr<AudioCaptureBackend> backend,
                             std::unique_ptr<MicrophoneAuthorization> authorization, Clock& clock, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_authorization(std::move(authorization)), m_clock(clock)
{
    // Fills the list and picks a first selection. Nobody can be connected to the signals yet, so a
    // new owner has to read both through the getters.
    refreshInputDevices();
}

AudioRecorder::~AudioRecorder()
{
    // The order matters: the test's timer and the meter go first, then the stream is joined, and
    // only then is the sink its callbacks work with released.
    if (m_testTask)
        m_testTask->cancel();
    cleanupMeter();
    if (m_stream)
        m_stream->stop();
    m_sink.reset();
}

// --- capture ---

void AudioRecorder::start(PcmSink sink)
{
    const std::chrono::nanoseconds begin = m_clock.monotonicNow();
    logEvent(lcVoiceStartup, EventLine("audioEngine.start.begin"));

    // The checks come before any change of state, so a refused start leaves a running capture
    // untouched.
    if (m_isRecording)
        throw AudioRecorderError(AudioRecorderError::Code::alreadyRecording);
    if (m_authorization->status() != MicrophoneAuthorization::Status::authorized)
        throw AudioRecorderError(AudioRecorderError::Code::permissionRequired);
    // Listing the devices again here replaces a selection that has been unplugged since the last
    // refresh with the preferred device.
    refreshInputDevices();
    const std::optional<AudioInputDevice> device = selectedDevice();
    if (!m_selectedInputDeviceID || !device)
        throw AudioRecorderError(AudioRecorderError::Code::noInputDevice);
    AppDirectories::prepare();

    const QString path =
        QDir(AppDirectories::recordings())
            .filePath(QStringLiteral("recording-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() +
                      QStringLiteral(".wav"));

    std::unique_ptr<AudioCaptureStream> stream = m_backend->open(*device);
    if (!stream)
        throw AudioRecorderError(AudioRecorderError::Code::cannotSelectInput);
    const AudioInputFormat format = stream->format();
    if (format.channels < 1 || !(format.sampleRate > 0))
        throw AudioRecorderError(AudioRecorderError::Code::cannotStart);

    // The converter throws cannotStart; the file its own error.
    auto captureSink = std::make_shared<CaptureSink>(format, path);

    // A throw above this point leaves the previous capture's error, frame count and peak in place;
    // from here on recordingProblem() speaks of the new capture.
    const QUuid captureID = QUuid::createUuid();
    m_captureID = captureID;
    publishCaptureError(std::nullopt);
    setCapturedFrames(0);
    setCapturePeak(0);

    captureSink->captureID = captureID;
    captureSink->recorder = this;
    // A microphone test never sends audio anywhere.
    if (!m_isTesting)
        captureSink->chunkHandler = std::move(sink);

    // Covers the checks, the device's opening and the file. The log gives the rest as engineMs:
    // 180 ms in total with 60 ms of preparation leaves 120 ms for the stream's start.
    const qint64 prepareMs = millisecondsBetween(begin, m_clock.monotonicNow());
    try {
        stream->start(
            [captureSink](const float* samples, qsizetype frames) { captureSink->handleBuffer(samples, frames); },
            [captureSink](const QString& reason) { captureSink->reportInputLost(reason); });
    } catch (...) {
        // The stream goes first, since its callbacks share the sink; then the sink is released,
        // and its writer with it, before the file is removed. Clearing the identifier makes
        // reports already queued by this attempt fall through.
        stream->stop();
        stream.reset();
        m_captureID.reset();
        captureSink.reset();
        QFile::remove(path);
        throw;
    }
    const std::chrono::nanoseconds started = m_clock.monotonicNow();
    const qint64 totalMs = millisecondsBetween(begin, started);

    // Buffers may already be arriving. Their reports are queued to this thread and run only after
    // control returns to the event loop, when the recording flag that receiveLevel() checks is
    // set.
    m_stream = std::move(stream);
    m_sink = std::move(captureSink);
    m_recordingPath = path;
    m_startedAt = started;
    setIsRecording(true);

    logEvent(lcVoiceStartup, EventLine("audioEngine.start.completed")
                                 .add("prepareMs", prepareMs)
                                 .add("engineMs", totalMs - prepareMs)
                                 .add("totalMs", totalMs)
                                 .add("inputSampleRate", qint64(format.sampleRate))
                                 .add("channels", format.channels));

    setDuration(0);
    setLevel(0);
    m_meter = std::make_unique<QObject>();
    scheduleMeterTick();
}

std::optional<QString> AudioRecorder::stop()
{
    if (!m_isRecording)
        return std::nullopt;
    // Copied before the members are cleared below. The frame count, peak and error are left alone,
    // so recordingProblem() still works after the capture has ended.
    const std::optional<QString> result = m_recordingPath;
    // The capture thread is joined before the file is closed: no buffer lands after the close.
    if (m_stream)
        m_stream->stop();
    m_stream.reset();
    // After handleInputLost() the stream is already gone but the sink is not, so the writer is
    // closed a second time here; close() has to allow that.
    if (m_sink)
        m_sink->writer.close();
    m_sink.reset();
    m_recordingPath.reset();
    cleanupMeter();
    setIsRecording(false);
    m_captureID.reset();
    return result;
}

void AudioRecorder::cancel()
{
    // A running test is ended here together with its file, and stop() then finds nothing to end.
    // Otherwise stop() ends an ordinary capture.
    cancelMicrophoneTest();
    removeFile(stop());
}

std::optional<QString> AudioRecorder::recordingProblem() const
{
    // From the most specific cause to the least: a reported failure, then no frames at all, then
    // frames that hold only silence.
    if (m_captureError)
        return m_captureError;
    if (m_capturedFrames == 0)
        return QStringLiteral("没有收到麦克风音频，请检查设备连接和麦克风权限。");
    // On the 16-bit scale the limit lies between 3 and 4: a loudest sample of 3 (0.00009) is
    // silence, one of 4 (0.00012) is not.
    if (m_capturePeak < 0.0001f) {
        const std::optional<AudioInputDevice> device = selectedDevice();
        if (device && isVirtualTransport(device->transport))
            return QStringLiteral("所选虚拟声卡没有声音。直接对电脑说话请改选内置麦克风。");
        return QStringLiteral("录到的是静音，请检查系统输入音量、静音开关，并对着所选麦克风说话。");
    }
    return std::nullopt;
}

void AudioRecorder::receiveLevel(float peak, quint32 frames, const QUuid& sessionID)
{
    if (!m_isRecording || m_captureID != sessionID)
        return;
    setCapturedFrames(m_capturedFrames + frames);
    setCapturePeak(std::max(m_capturePeak, peak));
    // Maps -60 to 0 dB onto 0 to 1: a peak of 0.1 is -20 dB and gives 0.67, while 0.001 and below
    // give 0. Zero is handled apart because its logarithm is minus infinity.
    const float level = peak <= 0 ? 0.0f : std::clamp((20.0f * std::log10(peak) + 60.0f) / 60.0f, 0.0f, 1.0f);
    setLevel(level);
    if (m_isTesting)
        m_testPeak = std::max(m_testPeak, peak);
}

void AudioRecorder::setCaptureError(const QString& description, const QUuid& sessionID)
{
    // Compare `sessionID` only before stop(): updateDuration() passes a reference into
    // m_captureID, which stop() clears.
    if (m_captureID != sessionID)
        return;
    const QString message = captureFailurePrefix + description;
    publishCaptureError(message);
    if (m_testTask)
        m_testTask->cancel();
    m_testRequestID.reset();
    removeFile(stop());
    setIsTesting(false);
    setTestMessage(message);
    // Emitted last, so that a listener finds the capture ended and the flags reset.
    Q_EMIT captureFailed(message);
}

void AudioRecorder::handleInputLost(const QString& reason, const QUuid& sessionID)
{
    // The stream check lets only the first loss through: this method drops the stream, while the
    // capture goes on counting as recording. The identifier stays too, so levels queued before the
    // join are still counted, and the meter keeps ticking until stop().
    if (!m_isRecording || m_captureID != sessionID || !m_stream)
        return;
    qCWarning(lcAudio) << "audio input lost while recording:" << reason;
    // The stream delivers nothing more; joining it now completes the file, which stop() hands over.
    m_stream->stop();
    m_stream.reset();
    if (m_sink)
        m_sink->writer.close();
    setLevel(0);
    Q_EMIT inputLost(reason);
}

double AudioRecorder::elapsedSeconds() const
{
    return m_startedAt ? std::chrono::duration<double>(m_clock.monotonicNow() - *m_startedAt).count() : 0.0;
}

void AudioRecorder::scheduleMeterTick()
{
    // Scheduled before the update runs: an update that ends the capture drops the meter, and with
    // it this next tick.
    m_clock.singleShot(meterInterval, m_meter.get(), [this] {
        scheduleMeterTick();
        updateDuration();
    });
}

void AudioRecorder::updateDuration()
{
    setDuration(elapsedSeconds());
    // Lets the meter fall between buffers: four ticks, about 320 ms, bring 1.0 down to 0.50. The
    // next receiveLevel() overwrites it.
    setLevel(m_level * 0.84f);
    const double timeout = std::chrono::duration<double>(noAudioTimeout).count();
    // With exact 80 ms ticks, the 37th comes at 2.96 s and the 38th, at 3.04 s, ends a capture
    // that has no frames.
    if (m_duration >= timeout && m_capturedFrames == 0 && m_captureID)
        setCaptureError(AudioRecorderError(AudioRecorderError::Code::noAudioFrames).description(), *m_captureID);
}

void AudioRecorder::cleanupMeter()
{
    m_meter.reset();
    // Takes the final duration before the start time is cleared; afterwards elapsedSeconds()
    // returns 0. The duration thus stays readable once the capture has ended.
    setDuration(elapsedSeconds());
    m_startedAt.reset();
    setLevel(0);
}

// --- devices ---

std::optional<AudioInputDevice> AudioRecorder::selectedDevice() const
{
    // Empty both without a selection and when the selected id is no longer in the list;
    // refreshInputDevices() relies on the second case to notice a vanished device.
    if (!m_selectedInputDeviceID)
        return std::nullopt;
    const auto found = std::find_if(m_inputDevices.cbegin(), m_inputDevices.cend(),
                                    [this](const AudioInputDevice& d) { return d.id == *m_selectedInputDeviceID; });
    if (found == m_inputDevices.cend())
        return std::nullopt;
    return *found;
}

void AudioRecorder::refreshInputDevices()
{
    QList<AudioInputDevice> devices = m_backend ? m_backend->listDevices() : QList<AudioInputDevice>{};
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The default device comes first, the others by name without regard to case; equal names keep
    // the backend's order.
    std::stable_sort(devices.begin(), devices.end(), [&](const AudioInputDevice& a, const AudioInputDevice& b) {
        if (a.isDefault != b.isDefault)
            return a.isDefault;
        return collator.compare(a.name, b.name) < 0;
    });
    m_inputDevices = devices;
    Q_EMIT inputDevicesChanged();

    // During a capture only the list is renewed. The selection stays, even if its device is gone,
    // and the next refresh after the capture sorts it out.
    if (m_isRecording)
        return;
    if (m_selectedInputDeviceID && selectedDevice())
        return;
    const std::optional<AudioInputDevice> preferred = AudioInputSelection::preferredDevice(m_inputDevices);
    setSelectedInputDeviceID(preferred ? std::optional<quint32>(preferred->id) : std::nullopt);
}

void AudioRecorder::selectInputDevice(std::optional<quint32> id)
{
    if (m_isRecording || m_isTesting)
        return;
    // An id outside the list is ignored, whereas no id at all clears the selection.
    if (id && std::none_of(m_inputDevices.cbegin(), m_inputDevices.cend(),
                           [&](const AudioInputDevice& d) { return d.id == *id; }))
        return;
    setSelectedInputDeviceID(id);
}

void AudioRecorder::selectInputDevice(const QString& uid)
{
    const auto found = std::find_if(m_inputDevices.cbegin(), m_inputDevices.cend(),
                                    [&](const AudioInputDevice& d) { return d.uid == uid; });
    // An unknown uid clears the selection, and the refresh below then picks the preferred device.
    // During a capture or a test the call changes no selection.
    selectInputDevice(found == m_inputDevices.cend() ? std::nullopt : std::optional<quint32>(found->id));
    if (!m_selectedInputDeviceID)
        refreshInputDevices();
}

// --- permission and test ---

QCoro::Task<bool> AudioRecorder::requestMicrophonePermission()
{
    // Only an undecided status leads to a request; a refusal is returned at once.
    switch (m_authorization->status()) {
    case MicrophoneAuthorization::Status::authorized:
        co_return true;
    case MicrophoneAuthorization::Status::notDetermined:
        co_return co_await m_authorization->requestAccess();
    case MicrophoneAuthorization::Status::restricted:
    case MicrophoneAuthorization::Status::denied:
        break;
    }
    co_return false;
}

QCoro::Task<> AudioRecorder::runMicrophoneTest()
{
    if (m_isRecording || m_isTesting)
        co_return;
    const QUuid testID = QUuid::createUuid();
    // Marks this run across the wait below: cancelMicrophoneTest() clears it and a later run
    // replaces it, and in both cases this coroutine ends without touching the state.
    m_testRequestID = testID;
    // Set before the wait, so that a second call returns at once while the permission prompt is
    // open.
    setIsTesting(true);
    setTestMessage(m_authorization->status() == MicrophoneAuthorization::Status::notDetermined
                       ? QStringLiteral("等待系统麦克风授权，请在弹出的提示中选择允许…")
                       : QStringLiteral("正在启动麦克风测试…"));

    // The recorder may be deleted while the coroutine is suspended, so members may be used after
    // the wait only once this pointer has been checked.
    QPointer<AudioRecorder> self(this);
    const bool granted = co_await requestMicrophonePermission();
    if (!self || m_testRequestID != testID)
        co_return;
    if (!granted) {
        setIsTesting(false);
        m_testRequestID.reset();
        setTestMessage(QStringLiteral("未获得麦克风权限，请在系统设置中允许声笺使用麦克风。"));
        // Gives observers a signal to read authorizationStatus() again, after a refusal as after a
        // grant.
        setPermissionRevision(m_permissionRevision + 1);
        co_return;
    }
    setPermissionRevision(m_permissionRevision + 1);
    refreshInputDevices();
    m_testPeak = 0;

    try {
        start();
    } catch (const AppError& error) {
        setIsTesting(false);
        m_testRequestID.reset();
        setTestMessage(error.description());
        co_return;
    }
    setIsTesting(true);
    const std::optional<AudioInputDevice> device = selectedDevice();
    setTestMessage(QStringLiteral("请对着") + (device ? device->name : QStringLiteral("麦克风")) +
                   QStringLiteral("说话，测试将在 5 秒后结束。"));

    if (m_testTask)
        m_testTask->cancel();
    m_testTask = AsyncTask::start([self, &clock = m_clock](CancellationToken token) -> QCoro::Task<> {
        // A false result means the wait was cancelled; whoever cancelled it cleans up the test.
        // The clock is captured by itself because the recorder may disappear during the wait.
        if (!co_await sleepFor(clock, microphoneTestDuration, token))
            co_return;
        if (!self || !self->m_isTesting)
            co_return;
        const float peak = self->m_testPeak;
        const std::optional<QString> problem = self->recordingProblem();
        removeFile(self->stop());
        self->setIsTesting(false);
        self->m_testRequestID.reset();
        // Three outcomes by the loudest 16-bit sample, if no failure was reported: up to 3 is a
        // problem (silence), 4 to 32 is too quiet, and 33 or more (0.00101) passes.
        if (problem)
            self->setTestMessage(*problem);
        else if (peak >= 0.001f)
            self->setTestMessage(QStringLiteral("已检测到声音，麦克风采集正常（此测试不上传音频）。"));
        else
            self->setTestMessage(QStringLiteral("收到音频但声音很轻，请提高系统输入音量或靠近麦克风重试。"));
    });
}

void AudioRecorder::cancelMicrophoneTest()
{
    // Also stops a test that still waits for permission: it finds its identifier gone when it
    // resumes. No capture runs then, so there is no file to delete.
    m_testRequestID.reset();
    if (m_testTask) {
        m_testTask->cancel();
        m_testTask.reset();
    }
    if (!m_isTesting)
        return;
    removeFile(stop());
    setIsTesting(false);
    setTestMessage(QStringLiteral("麦克风测试已停止"));
}

// --- published setters ---

void AudioRecorder::setPermissionRevision(qint64 revision)
{
    // Like the setters below, this stores first and then emits, even for an unchanged value.
    // Directly connected slots therefore see the new value, but may run in the middle of start()
    // or stop().
    m_permissionRevision = revision;
    Q_EMIT permissionRevisionChanged();
}

void AudioRecorder::setLiveTranscript(const QString& text)
{
    m_liveTranscript = text;
    Q_EMIT liveTranscriptChanged();
}

void AudioRecorder::setLiveTranscriptStatus(const QString& text)
{
    m_liveTranscriptStatus = text;
    Q_EMIT liveTranscriptStatusChanged();
}

void AudioRecorder::setIsRecording(bool value)
{
    m_isRecording = value;
    Q_EMIT isRecordingChanged();
}

void AudioRecorder::setIsTesting(bool value)
{
    m_isTesting = value;
    Q_EMIT isTestingChanged();
}

void AudioRecorder::setLevel(float value)
{
    m_level = value;
    Q_EMIT levelChanged();
}

void AudioRecorder::setDuration(double value)
{
    m_duration = value;
    Q_EMIT durationChanged();
}

void AudioRecorder::setTestMessage(const QString& value)
{
    m_testMessage = value;
    Q_EMIT testMessageChanged();
}

void AudioRecorder::setCapturedFrames(qint64 value)
{
    // Counts frames after conversion, so 16000 make one second whatever the device's rate.
    m_capturedFrames = value;
    Q_EMIT capturedFramesChanged();
}

void AudioRecorder::setCapturePeak(float value)
{
    m_capturePeak = value;
    Q_EMIT capturePeakChanged();
}

void AudioRecorder::publishCaptureError(const std::optional<QString>& value)
{
    m_captureError = value;
    Q_EMIT captureErrorChanged();
}

void AudioRecorder::setSelectedInputDeviceID(std::optional<quint32> id)
{
    m_selectedInputDeviceID = id;
    Q_EMIT selectedInputDeviceIDChanged();
}
