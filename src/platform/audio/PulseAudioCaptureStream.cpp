#include "platform/audio/PulseAudioCaptureStream.h"

#include "domain/core/Logging.h"
#include "platform/audio/AudioSystemError.h"
#include "platform/core/CPointer.h"

#include <QCoreApplication>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <pulse/pulseaudio.h>

namespace {
// The server hands over a fragment every 10 ms: the first tap buffer (21 ms of audio at 48 kHz)
// stays close to the microphone without waking the thread more than 100 times a second.
constexpr pa_usec_t fragmentMicroseconds = 10000;
// Beyond the connection, finding the source and opening its stream take milliseconds.
constexpr std::chrono::milliseconds startAllowance(3000);

enum class Loss { sourceRemoved, streamEnded, serverGone };

QString lossReason(Loss loss, const QString& label)
{
    switch (loss) {
    case Loss::sourceRemoved:
        return QStringLiteral("麦克风“%1”已断开连接。").arg(label);
    case Loss::streamEnded:
        return QStringLiteral("音频系统结束了麦克风“%1”的录音。").arg(label);
    case Loss::serverGone:
        break;
    }
    return QStringLiteral("音频系统已断开，麦克风“%1”的录音中断。").arg(label);
}

// Runs the operation's callback later; the operation itself is not needed.
bool forget(pa_operation* operation)
{
    if (!operation)
        return false;
    pa_operation_unref(operation);
    return true;
}
} // namespace

// The connection, its stream and the state libpulse's thread shares with the thread that starts and
// stops it. Every libpulse callback runs on libpulse's thread with the loop's lock held; the fields
// they touch are guarded by that lock, the start's progress by `m_mutex`.
class PulseAudioCaptureStream::Capture
{
public:
    Capture(QByteArray sourceName, QString label, const pa_sample_spec& spec, BufferHandler handler, LossHandler onLost)
        : m_sourceName(std::move(sourceName)), m_label(std::move(label)), m_spec(spec), m_handler(std::move(handler)),
          m_onLost(std::move(onLost))
    {
        m_pending.resize(size_t(framesPerBuffer * m_spec.channels));
    }

    ~Capture() { close(); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    // Returns once the stream runs; throws AudioSystemError otherwise (close() then releases it all).
    void open(std::chrono::milliseconds answerTimeout)
    {
        const auto connectDeadline = std::chrono::steady_clock::now() + answerTimeout;
        const auto startDeadline = connectDeadline + startAllowance;
        m_loop = pa_threaded_mainloop_new();
        if (!m_loop)
            throw AudioSystemError(QStringLiteral("音频系统不可用，无法启动麦克风。"));
        pa_threaded_mainloop_set_name(m_loop, "AudioCapture");
        CPointer<pa_proplist, pa_proplist_free> properties(pa_proplist_new());
        const QString application = QCoreApplication::applicationName();
        pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME,
                         application.isEmpty() ? "Zovevide" : application.toUtf8().constData());
        m_context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_loop), nullptr, properties.get());
        if (!m_context)
            throw AudioSystemError(QStringLiteral("音频系统不可用，无法启动麦克风。"));
        pa_context_set_state_callback(m_context, &Capture::onContextState, this);
        // Never start a server of our own.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            throw AudioSystemError(QStringLiteral("音频系统没有响应，无法启动麦克风。"));
        if (pa_threaded_mainloop_start(m_loop) < 0)
            throw AudioSystemError(QStringLiteral("音频系统不可用，无法启动麦克风。"));

        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_until(lock, connectDeadline, [&] { return m_phase != Phase::connecting; }))
            throw AudioSystemError(QStringLiteral("音频系统没有响应，无法启动麦克风。"));
        if (!m_changed.wait_until(lock, startDeadline, [&] { return m_phase != Phase::opening; })) {
            qCWarning(lcAudio) << "audio capture start did not return:" << m_sourceName;
            throw AudioSystemError(QStringLiteral("麦克风没有按时启动，请检查设备连接后重试。"));
        }
        if (m_phase == Phase::failed)
            throw AudioSystemError(m_error);
        lock.unlock();

        // Whatever arrived meanwhile waits in the stream and goes out with the next fragment.
        pa_threaded_mainloop_lock(m_loop);
        m_accepted = true;
        pa_threaded_mainloop_unlock(m_loop);
    }

    // No handler runs once this returns. libpulse's thread is joined before the stream and the
    // connection are released, and they are released before the loop they were made on.
    void close()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        // Disconnecting ends pending operations; none of their callbacks may act on a closed capture.
        m_closed = true;
        if (m_stream) {
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_disconnect(m_stream);
        }
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
        }
        pa_threaded_mainloop_unlock(m_loop);
        // Joins libpulse's thread (a no-op when it never started).
        pa_threaded_mainloop_stop(m_loop);
        if (m_stream)
            pa_stream_unref(m_stream);
        if (m_context)
            pa_context_unref(m_context);
        pa_threaded_mainloop_free(m_loop);
        m_stream = nullptr;
        m_context = nullptr;
        m_loop = nullptr;
    }

private:
    enum class Phase { connecting, opening, running, failed };

    void setPhase(Phase phase, const QString& error = {})
    {
        {
            std::lock_guard lock(m_mutex);
            m_phase = phase;
            m_error = error;
        }
        m_changed.notify_all();
    }

    Phase phase()
    {
        std::lock_guard lock(m_mutex);
        return m_phase;
    }

    void failStart(int error)
    {
        if (error == PA_ERR_NOENTITY)
            setPhase(Phase::failed, QStringLiteral("麦克风“%1”已不可用，请检查设备连接。").arg(m_label));
        else
            setPhase(Phase::failed, QStringLiteral("音频系统无法打开麦克风“%1”。").arg(m_label));
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<Capture*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            if (self->phase() != Phase::connecting)
                break;
            self->setPhase(Phase::opening);
            // The source's index tells its removal from the stream's end; its channel map keeps the
            // server from remixing the channels.
            if (!forget(pa_context_get_source_info_by_name(context, self->m_sourceName.constData(),
                                                           &Capture::onSourceInfo, self)))
                self->failStart(pa_context_errno(context));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            switch (self->phase()) {
            case Phase::connecting:
                self->setPhase(Phase::failed, QStringLiteral("音频系统没有响应，无法启动麦克风。"));
                break;
            case Phase::opening:
                self->setPhase(Phase::failed, QStringLiteral("音频系统不可用，无法启动麦克风。"));
                break;
            case Phase::running:
                self->lose(Loss::serverGone);
                break;
            case Phase::failed:
                break;
            }
            break;
        default:
            break;
        }
    }

    static void onSourceInfo(pa_context* context, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Capture*>(userdata);
        if (self->m_closed || self->phase() != Phase::opening)
            return;
        if (eol < 0) {
            self->failStart(pa_context_errno(context));
        } else if (info) {
            self->m_sourceIndex = info->index;
            if (info->channel_map.channels == self->m_spec.channels)
                self->m_channelMap = info->channel_map;
        } else {
            self->connectStream(context);
        }
    }

    void connectStream(pa_context* context)
    {
        if (m_channelMap.channels != m_spec.channels)
            pa_channel_map_init_extend(&m_channelMap, m_spec.channels, PA_CHANNEL_MAP_DEFAULT);
        m_stream = pa_stream_new(context, "Microphone", &m_spec, &m_channelMap);
        if (!m_stream) {
            failStart(pa_context_errno(context));
            return;
        }
        pa_stream_set_state_callback(m_stream, &Capture::onStreamState, this);
        pa_stream_set_read_callback(m_stream, &Capture::onRead, this);
        pa_buffer_attr attributes;
        attributes.maxlength = std::numeric_limits<uint32_t>::max();
        attributes.tlength = std::numeric_limits<uint32_t>::max();
        attributes.prebuf = std::numeric_limits<uint32_t>::max();
        attributes.minreq = std::numeric_limits<uint32_t>::max();
        attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentMicroseconds, &m_spec));
        // Left free to move, a stream whose source goes away is moved to the default source and goes
        // on delivering; pinned, the server ends it instead.
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(m_stream, m_sourceName.constData(), &attributes, flags) < 0)
            failStart(pa_context_errno(context));
    }

    static void onStreamState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<Capture*>(userdata);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (self->phase() == Phase::opening)
                self->setPhase(Phase::running);
            break;
        case PA_STREAM_FAILED: {
            pa_context* const context = pa_stream_get_context(stream);
            if (self->phase() == Phase::opening) {
                self->failStart(pa_context_errno(context));
                break;
            }
            if (self->phase() != Phase::running)
                break;
            // Nothing more comes from an ended stream; why it ended decides the message.
            self->m_delivering = false;
            if (pa_context_get_state(context) != PA_CONTEXT_READY ||
                !forget(pa_context_get_source_info_by_index(context, self->m_sourceIndex, &Capture::onSourceAfterEnd,
                                                            self)))
                self->lose(Loss::serverGone);
            break;
        }
        default:
            break;
        }
    }

    // A source that is removed ends the streams pinned to it; a source still there had its stream ended.
    static void onSourceAfterEnd(pa_context* context, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Capture*>(userdata);
        if (self->m_closed)
            return;
        if (eol < 0)
            self->lose(pa_context_errno(context) == PA_ERR_NOENTITY ? Loss::sourceRemoved : Loss::serverGone);
        else if (info)
            self->lose(Loss::streamEnded);
    }

    static void onRead(pa_stream* stream, size_t, void* userdata)
    {
        auto* self = static_cast<Capture*>(userdata);
        // Until start() has returned, the audio waits in the stream.
        if (!self->m_accepted)
            return;
        for (;;) {
            const void* data = nullptr;
            size_t size = 0;
            if (pa_stream_peek(stream, &data, &size) < 0 || size == 0)
                break;
            // A hole in the stream (no data) has nothing to deliver.
            if (data && self->m_delivering)
                self->take(static_cast<const char*>(data), qsizetype(size));
            pa_stream_drop(stream);
        }
    }

    // A capture records the chosen microphone or nothing: once it is lost, it tells the handler why
    // and delivers no more.
    void lose(Loss loss)
    {
        if (m_lossReported || m_closed)
            return;
        m_lossReported = true;
        m_delivering = false;
        qCWarning(lcAudio) << "audio capture lost:" << m_sourceName << int(loss);
        m_onLost(lossReason(loss, m_label));
    }

    void take(const char* bytes, qsizetype size)
    {
        constexpr qsizetype sampleBytes = qsizetype(sizeof(float));
        // Reads need not end on a sample boundary; the rest waits for the next read.
        if (!m_partial.isEmpty()) {
            const qsizetype missing = std::min(sampleBytes - m_partial.size(), size);
            m_partial.append(bytes, missing);
            bytes += missing;
            size -= missing;
            if (m_partial.size() < sampleBytes)
                return;
            appendSamples(m_partial.constData(), 1);
            m_partial.clear();
        }
        const qsizetype samples = size / sampleBytes;
        appendSamples(bytes, samples);
        m_partial.append(bytes + samples * sampleBytes, size - samples * sampleBytes);
    }

    void appendSamples(const char* bytes, qsizetype count)
    {
        qsizetype offset = 0;
        while (offset < count && m_delivering) {
            const qsizetype room = qsizetype(m_pending.size()) - m_filled;
            const qsizetype n = std::min(room, count - offset);
            std::memcpy(m_pending.data() + m_filled, bytes + offset * qsizetype(sizeof(float)),
                        size_t(n) * sizeof(float));
            m_filled += n;
            offset += n;
            if (m_filled == qsizetype(m_pending.size())) {
                m_filled = 0;
                deliver();
            }
        }
    }

    void deliver()
    {
        try {
            m_handler(m_pending.data(), framesPerBuffer);
        } catch (const std::exception& error) {
            // An exception must not unwind through libpulse; the capture stops delivering.
            qCWarning(lcAudio) << "audio buffer handler failed:" << error.what();
            m_delivering = false;
        } catch (...) {
            qCWarning(lcAudio) << "audio buffer handler failed";
            m_delivering = false;
        }
    }

    const QByteArray m_sourceName;
    const QString m_label;
    const pa_sample_spec m_spec;
    const BufferHandler m_handler;
    const LossHandler m_onLost;

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    Phase m_phase = Phase::connecting;
    QString m_error;

    // Under the loop's lock.
    bool m_accepted = false;
    bool m_delivering = true;
    bool m_lossReported = false;
    bool m_closed = false;
    quint32 m_sourceIndex = PA_INVALID_INDEX;
    pa_channel_map m_channelMap{};
    QByteArray m_partial;
    std::vector<float> m_pending;
    qsizetype m_filled = 0;
};

PulseAudioCaptureStream::PulseAudioCaptureStream(const PulseSourceList::Source& source,
                                                 std::chrono::milliseconds answerTimeout)
    : m_sourceName(source.name),
      m_label(source.description.isEmpty() ? QString::fromUtf8(source.name) : source.description),
      m_sampleRate(int(source.sampleRate)), m_channels(source.channels), m_answerTimeout(answerTimeout)
{}

PulseAudioCaptureStream::~PulseAudioCaptureStream()
{
    stop();
}

AudioInputFormat PulseAudioCaptureStream::format() const
{
    return AudioInputFormat{double(m_sampleRate), m_channels};
}

void PulseAudioCaptureStream::start(BufferHandler handler, LossHandler onLost)
{
    stop();
    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = uint32_t(std::max(m_sampleRate, 0));
    spec.channels = uint8_t(std::clamp(m_channels, 0, int(PA_CHANNELS_MAX)));
    if (spec.channels != m_channels || !pa_sample_spec_valid(&spec))
        throw AudioSystemError(QStringLiteral("音频系统无法打开麦克风“%1”。").arg(m_label));
    auto capture = std::make_unique<Capture>(m_sourceName, m_label, spec, std::move(handler), std::move(onLost));
    capture->open(m_answerTimeout);
    m_capture = std::move(capture);
}

void PulseAudioCaptureStream::stop()
{
    m_capture.reset();
}
