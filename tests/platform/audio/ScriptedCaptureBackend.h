#pragma once

#include "platform/audio/AudioCaptureBackend.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/AudioSystemError.h"
#include "platform/audio/MicrophoneAuthorization.h"

#include "support/ManualClock.h"

#include <QObject>

#include <qcoro/qcorosignal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// What one opened device does once started.
struct CaptureScript
{
    AudioInputFormat format{16000, 1};
    // Interleaved buffers delivered in order on the capture thread; then nothing more.
    std::vector<std::vector<float>> buffers;
    // start() throws this text instead of starting.
    std::optional<QString> startFailure;
    // After the buffers, the device goes away for this reason.
    std::optional<QString> lossAfterBuffers;
};

// A capture stream that plays a script on a thread of its own, like a device would.
class ScriptedCaptureStream : public AudioCaptureStream
{
public:
    ScriptedCaptureStream(CaptureScript script, std::shared_ptr<std::atomic_int> delivered)
        : m_script(std::move(script)), m_delivered(std::move(delivered))
    {}
    ~ScriptedCaptureStream() override { stop(); }

    AudioInputFormat format() const override { return m_script.format; }

    void start(BufferHandler handler, LossHandler onLost) override
    {
        if (m_script.startFailure)
            throw AudioSystemError(*m_script.startFailure);
        m_thread = std::thread([this, handler = std::move(handler), onLost = std::move(onLost)] {
            for (const std::vector<float>& buffer : m_script.buffers) {
                if (m_stopping)
                    return;
                handler(buffer.data(), qsizetype(buffer.size()) / m_script.format.channels);
                ++*m_delivered;
            }
            if (m_script.lossAfterBuffers && !m_stopping)
                onLost(*m_script.lossAfterBuffers);
        });
    }

    void stop() override
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    CaptureScript m_script;
    std::shared_ptr<std::atomic_int> m_delivered;
    std::atomic_bool m_stopping{false};
    std::thread m_thread;
};

// Devices and what each capture of them does. Tests keep a raw pointer to change the script
// between captures.
class ScriptedCaptureBackend : public AudioCaptureBackend
{
public:
    QList<AudioInputDevice> devices;
    CaptureScript script;
    // open() finds no device (it vanished between the listing and the capture).
    bool openFails = false;
    int opened = 0;
    std::shared_ptr<std::atomic_int> delivered = std::make_shared<std::atomic_int>(0);

    QList<AudioInputDevice> listDevices() override { return devices; }
    std::unique_ptr<AudioCaptureStream> open(const AudioInputDevice&) override
    {
        if (openFails)
            return nullptr;
        ++opened;
        return std::make_unique<ScriptedCaptureStream>(script, delivered);
    }
};

// The answer of the authorisation prompt comes when the test gives it.
class ScriptedAuthorization : public QObject, public MicrophoneAuthorization
{
    Q_OBJECT
public:
    Status current = Status::authorized;
    int requests = 0;

    Status status() override { return current; }
    QCoro::Task<bool> requestAccess() override
    {
        ++requests;
        const bool granted = co_await qCoro(this, &ScriptedAuthorization::answered);
        current = granted ? Status::authorized : Status::denied;
        co_return granted;
    }

    void answer(bool granted) { Q_EMIT answered(granted); }

Q_SIGNALS:
    void answered(bool granted);
};

inline AudioInputDevice makeDevice(quint32 id, const QString& name, const char* transport, bool isDefault = false)
{
    AudioInputDevice device;
    device.id = id;
    device.name = name;
    device.uid = QStringLiteral("uid-") + QString::number(id);
    device.transport = (quint32(quint8(transport[0])) << 24) | (quint32(quint8(transport[1])) << 16) |
                       (quint32(quint8(transport[2])) << 8) | quint32(quint8(transport[3]));
    device.isDefault = isDefault;
    return device;
}

// `count` buffers of 1024 frames of a square-ish signal whose loudest sample is `peak`.
inline std::vector<std::vector<float>> toneBuffers(int count, float peak, int channels = 1)
{
    std::vector<std::vector<float>> buffers;
    for (int b = 0; b < count; ++b) {
        std::vector<float> buffer(size_t(1024 * channels));
        for (size_t i = 0; i < buffer.size(); ++i)
            buffer[i] = ((i / size_t(channels * 8)) % 2 == 0 ? peak : -peak);
        buffers.push_back(std::move(buffer));
    }
    return buffers;
}

// A recorder over a scripted backend and authorisation, on a clock the test advances. Its captures
// deliver on their own thread as soon as they start; the clock only moves the recorder's timers.
struct RecorderRig
{
    // On the heap, so the recorder's reference survives moving the rig; declared first, so it goes last.
    std::unique_ptr<ManualClock> clock = std::make_unique<ManualClock>();
    ScriptedCaptureBackend* backend = nullptr;
    ScriptedAuthorization* authorization = nullptr;
    std::unique_ptr<AudioRecorder> recorder;
};

inline RecorderRig makeRecorderRig(QList<AudioInputDevice> devices)
{
    RecorderRig rig;
    auto backend = std::make_unique<ScriptedCaptureBackend>();
    backend->devices = std::move(devices);
    auto authorization = std::make_unique<ScriptedAuthorization>();
    rig.backend = backend.get();
    rig.authorization = authorization.get();
    rig.recorder = std::make_unique<AudioRecorder>(std::move(backend), std::move(authorization), *rig.clock);
    return rig;
}
