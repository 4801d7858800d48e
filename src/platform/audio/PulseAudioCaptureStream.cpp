#include "platform/audio/PulseAudioCaptureStream.h"

#include "domain/core/Logging.h"
#include "platform/audio/AudioSystemError.h"
#include "platform/audio/PulseSourceList.h"
#include "platform/audio/PulseSourceWatch.h"

#include <QAudioSource>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace {
// Qt reads the server every fragment; 10 ms fragments keep the first tap buffer (21 ms of audio
// at 48 kHz) close to the microphone without waking the thread more than 100 times a second.
constexpr qint64 fragmentMicroseconds = 10000;
constexpr qsizetype readChunkBytes = 64 * 1024;
// Beyond the existence check, opening a source takes milliseconds.
constexpr std::chrono::milliseconds startAllowance(3000);

QString deviceLabel(const QAudioDevice& device)
{
    return device.description().isEmpty() ? QString::fromUtf8(device.id()) : device.description();
}

QString lossReason(PulseSourceWatch::Loss loss, const QAudioDevice& device)
{
    switch (loss) {
    case PulseSourceWatch::Loss::sourceRemoved:
        return QStringLiteral("麦克风“%1”已断开连接。").arg(deviceLabel(device));
    case PulseSourceWatch::Loss::streamEnded:
        return QStringLiteral("音频系统结束了麦克风“%1”的录音。").arg(deviceLabel(device));
    case PulseSourceWatch::Loss::serverGone:
        break;
    }
    return QStringLiteral("音频系统已断开，麦克风“%1”的录音中断。").arg(deviceLabel(device));
}

// How a start attempt on the capture thread ended, shared with the thread that waits for it.
struct StartOutcome
{
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool abandoned = false; // the waiting thread gave up
    QString error;          // empty when the source runs
};
} // namespace

// The capture thread's side. Lives on the capture thread between begin() and end(), and back on the
// thread that made it afterwards.
class PulseAudioCaptureStream::Capture : public QObject
{
public:
    Capture(const QAudioDevice& device, const QAudioFormat& format, BufferHandler handler, LossHandler onLost,
            std::chrono::milliseconds answerTimeout, std::shared_ptr<StartOutcome> outcome)
        : m_device(device), m_format(format), m_handler(std::move(handler)), m_onLost(std::move(onLost)),
          m_answerTimeout(answerTimeout), m_outcome(std::move(outcome)), m_home(QThread::currentThread())
    {
        m_pending.resize(size_t(framesPerBuffer * m_format.channelCount()));
        m_readBuffer.resize(readChunkBytes);
    }

    // Capture thread.
    void begin()
    {
        const QString error = open();
        bool abandoned = false;
        {
            std::lock_guard lock(m_outcome->mutex);
            m_outcome->done = true;
            m_outcome->error = error;
            abandoned = m_outcome->abandoned;
        }
        m_outcome->changed.notify_all();
        if (!error.isEmpty() || abandoned) {
            // Nobody will stop this capture: it ends here, and the waiting side (or, once abandoned,
            // the thread's finished signal) releases it.
            end();
            if (abandoned)
                QThread::currentThread()->quit();
        }
    }

    // Capture thread. No buffer is handed out and no loss reported after this returns.
    void end()
    {
        m_input = nullptr;
        // Before the stream stops, so that stopping our own stream is not taken for its loss.
        m_watch.reset();
        if (m_source) {
            m_source->stop();
            m_source.reset();
        }
        moveToThread(m_home);
    }

private:
    QString open()
    {
        // Qt 6.4 waits without end for a stream of a source that no longer exists; make sure it does.
        const std::optional<PulseSourceList> server = PulseSourceList::read(m_answerTimeout);
        if (!server)
            return QStringLiteral("音频系统没有响应，无法启动麦克风。");
        const auto listed =
            std::find_if(server->sources.cbegin(), server->sources.cend(),
                         [&](const PulseSourceList::Source& source) { return source.name == m_device.id(); });
        if (listed == server->sources.cend())
            return QStringLiteral("麦克风“%1”已不可用，请检查设备连接。").arg(deviceLabel(m_device));

        m_source = std::make_unique<QAudioSource>(m_device, m_format);
        m_source->setBufferSize(m_format.bytesForDuration(fragmentMicroseconds));
        m_input = m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError) {
            const QAudio::Error error = m_source->error();
            m_source.reset();
            m_input = nullptr;
            if (error == QAudio::FatalError)
                return QStringLiteral("音频系统不可用，无法启动麦克风。");
            return QStringLiteral("音频系统无法打开麦克风“%1”。").arg(deviceLabel(m_device));
        }
        QObject::connect(m_input, &QIODevice::readyRead, this, [this] { drain(); });
        // A stream the server fails (it went away) stops with an error; our own stop has none.
        QObject::connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError)
                lose(PulseSourceWatch::Loss::serverGone);
        });
        // Started after the stream, so the watch finds the stream among the source's outputs.
        m_watch = std::make_unique<PulseSourceWatch>(listed->index, [this](PulseSourceWatch::Loss loss) {
            // Whatever arrives from now on comes from another source the server moved the stream to.
            m_gone = true;
            QMetaObject::invokeMethod(
                this, [this, loss] { lose(loss); }, Qt::QueuedConnection);
        });
        return {};
    }

    void drain()
    {
        while (m_input && !m_gone) {
            const qint64 read = m_input->read(m_readBuffer.data(), qint64(m_readBuffer.size()));
            if (read <= 0)
                break;
            take(m_readBuffer.data(), qsizetype(read));
        }
    }

    // A capture records the chosen microphone or nothing: once it is lost, it stops reading, tells
    // the handler why and delivers no more. Capture thread, from the event loop.
    void lose(PulseSourceWatch::Loss loss)
    {
        if (!m_input)
            return;
        m_input = nullptr;
        const QString reason = lossReason(loss, m_device);
        qCWarning(lcAudio) << "audio capture lost:" << m_device.id() << int(loss);
        // Not from inside the source's own signal: stopping deletes the input.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_source)
                    m_source->stop();
            },
            Qt::QueuedConnection);
        m_onLost(reason);
    }

    void take(const char* bytes, qsizetype size)
    {
        const bool isFloat = m_format.sampleFormat() == QAudioFormat::Float;
        const qsizetype sampleBytes = isFloat ? qsizetype(sizeof(float)) : qsizetype(sizeof(qint16));
        // Reads need not end on a sample boundary; the rest waits for the next read.
        if (!m_partial.isEmpty()) {
            const qsizetype missing = std::min(sampleBytes - m_partial.size(), size);
            m_partial.append(bytes, missing);
            bytes += missing;
            size -= missing;
            if (m_partial.size() < sampleBytes)
                return;
            appendSamples(m_partial.constData(), 1, isFloat);
            m_partial.clear();
        }
        const qsizetype samples = size / sampleBytes;
        appendSamples(bytes, samples, isFloat);
        m_partial.append(bytes + samples * sampleBytes, size - samples * sampleBytes);
    }

    void appendSamples(const char* bytes, qsizetype count, bool isFloat)
    {
        qsizetype offset = 0;
        while (offset < count && m_input) {
            const qsizetype room = qsizetype(m_pending.size()) - m_filled;
            const qsizetype n = std::min(room, count - offset);
            float* target = m_pending.data() + m_filled;
            if (isFloat) {
                std::memcpy(target, bytes + offset * qsizetype(sizeof(float)), size_t(n) * sizeof(float));
            } else {
                for (qsizetype i = 0; i < n; ++i) {
                    qint16 sample;
                    std::memcpy(&sample, bytes + (offset + i) * qsizetype(sizeof(qint16)), sizeof(sample));
                    target[i] = float(sample) / 32768.0f;
                }
            }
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
            // An exception must not unwind through Qt's event loop; the capture stops delivering.
            qCWarning(lcAudio) << "audio buffer handler failed:" << error.what();
            m_input = nullptr;
        } catch (...) {
            qCWarning(lcAudio) << "audio buffer handler failed";
            m_input = nullptr;
        }
    }

    const QAudioDevice m_device;
    const QAudioFormat m_format;
    const BufferHandler m_handler;
    const LossHandler m_onLost;
    const std::chrono::milliseconds m_answerTimeout;
    const std::shared_ptr<StartOutcome> m_outcome;
    QThread* const m_home;
    std::unique_ptr<QAudioSource> m_source;
    QIODevice* m_input = nullptr; // owned by m_source; null once delivery has ended
    std::unique_ptr<PulseSourceWatch> m_watch;
    std::atomic_bool m_gone{false};
    std::vector<char> m_readBuffer;
    QByteArray m_partial;
    std::vector<float> m_pending;
    qsizetype m_filled = 0;
};

PulseAudioCaptureStream::PulseAudioCaptureStream(const QAudioDevice& device, std::chrono::milliseconds answerTimeout)
    : m_device(device), m_answerTimeout(answerTimeout)
{
    const QAudioFormat preferred = device.preferredFormat();
    m_format.setSampleRate(preferred.sampleRate());
    m_format.setChannelCount(preferred.channelCount());
    m_format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(m_format))
        m_format.setSampleFormat(QAudioFormat::Int16);
}

PulseAudioCaptureStream::~PulseAudioCaptureStream()
{
    stop();
}

AudioInputFormat PulseAudioCaptureStream::format() const
{
    return AudioInputFormat{double(m_format.sampleRate()), m_format.channelCount()};
}

void PulseAudioCaptureStream::start(BufferHandler handler, LossHandler onLost)
{
    stop();
    if (m_format.sampleRate() <= 0 || m_format.channelCount() <= 0)
        throw AudioSystemError(QStringLiteral("音频系统无法打开麦克风“%1”。").arg(deviceLabel(m_device)));

    auto outcome = std::make_shared<StartOutcome>();
    auto thread = std::make_unique<QThread>();
    thread->setObjectName(QStringLiteral("AudioCapture"));
    auto capture =
        std::make_unique<Capture>(m_device, m_format, std::move(handler), std::move(onLost), m_answerTimeout, outcome);
    capture->moveToThread(thread.get());
    thread->start();
    Capture* const starting = capture.get();
    QMetaObject::invokeMethod(
        starting, [starting] { starting->begin(); }, Qt::QueuedConnection);

    std::unique_lock lock(outcome->mutex);
    if (!outcome->changed.wait_for(lock, m_answerTimeout + startAllowance, [&] { return outcome->done; })) {
        // The thread is stuck inside the audio system. It can't be joined; it ends the capture and
        // quits on its own if it ever comes back, and is released then.
        outcome->abandoned = true;
        lock.unlock();
        qCWarning(lcAudio) << "audio capture start did not return:" << m_device.id();
        QThread* const stuck = thread.release();
        Capture* const orphan = capture.release();
        QObject::connect(stuck, &QThread::finished, stuck, [stuck, orphan] {
            stuck->wait();
            delete orphan;
            stuck->deleteLater();
        });
        throw AudioSystemError(QStringLiteral("麦克风没有按时启动，请检查设备连接后重试。"));
    }
    const QString error = outcome->error;
    lock.unlock();
    if (!error.isEmpty()) {
        // begin() has already ended the capture and handed it back.
        thread->quit();
        thread->wait();
        throw AudioSystemError(error);
    }
    m_thread = std::move(thread);
    m_capture = std::move(capture);
}

void PulseAudioCaptureStream::stop()
{
    if (!m_thread)
        return;
    Q_ASSERT(QThread::currentThread() != m_thread.get());
    Capture* const capture = m_capture.get();
    QMetaObject::invokeMethod(
        capture, [capture] { capture->end(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    m_capture.reset();
    m_thread.reset();
}
