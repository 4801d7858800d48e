/*
 * Runs the PulseAudio capture backend and its streams against a live sound server, where a sine
 * played into a virtual speaker comes back through a mono microphone. Tests list devices, open one
 * and start its stream with handlers from a Collector, which records buffers and losses as they
 * arrive while the test thread polls it. Those handlers point back at the collector, so a started
 * stream has to be stopped before the collector goes. Some tests unload a temporary source
 * partway, to check opening, starting and capturing once the microphone is gone. The transport
 * table and the unreachable or stalled socket need no sound server.
 */
#include "platform/audio/PulseAudioCaptureBackend.h"

#include "platform/audio/AudioSystemError.h"
#include "platform/audio/PulseAudioCaptureStream.h"
#include "platform/audio/PulseSourceList.h"
#include "support/TestSupport.h"

#include "platform/audio/PulseTestSupport.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {
constexpr quint32 virt = AudioInputDevice::fourCharCode("virt");

// A device that did not come from a listing: the id is arbitrary, and the uid is what the caller
// wants looked up.
AudioInputDevice deviceNamed(const QString& uid)
{
    AudioInputDevice device;
    device.id = 4242;
    device.name = uid;
    device.uid = uid;
    return device;
}

// Takes a fresh listing on each call, so polling it sees sources come and go.
std::optional<AudioInputDevice> deviceWithUid(PulseAudioCaptureBackend& backend, const QString& uid)
{
    const QList<AudioInputDevice> devices = backend.listDevices();
    const auto it = std::find_if(devices.cbegin(), devices.cend(), [&](const auto& d) { return d.uid == uid; });
    return it == devices.cend() ? std::nullopt : std::optional(*it);
}

// A source just loaded shows up in the list after the server has announced it.
std::optional<AudioInputDevice> awaitDeviceWithUid(PulseAudioCaptureBackend& backend, const QString& uid)
{
    std::optional<AudioInputDevice> device;
    // The predicate stores its latest lookup in `device`, so a timeout leaves it empty and the
    // caller's has_value() check fails.
    waitUntil([&] { return (device = deviceWithUid(backend, uid)).has_value(); });
    return device;
}

// What a stream of a mono source hands to its buffer handler, collected from the capture thread.
class Collector
{
public:
    // The lambda keeps a plain pointer to this collector, which must stay alive until the capture
    // has ended.
    AudioCaptureStream::BufferHandler handler()
    {
        return [this](const float* samples, qsizetype frames) {
            // Buffers arrive on the capture thread while the test thread polls the getters, so
            // both sides take the lock.
            std::lock_guard lock(m_mutex);
            // A buffer is late after markStopped() and also after a reported loss. That lets the
            // loss tests check callsAfterStop() without marking a stop themselves. Late buffers
            // are still recorded below.
            if (m_stopped || !m_losses.isEmpty())
                ++m_callsAfterStop;
            if (QThread::currentThread() == m_mainThread)
                ++m_callsOnMainThread;
            m_frameCounts.push_back(frames);
            float peak = 0;
            double squares = 0;
            // Sample index and frame index are the same here because the source is mono.
            for (qsizetype i = 0; i < frames; ++i) {
                peak = std::max(peak, std::abs(samples[i]));
                squares += double(samples[i]) * double(samples[i]);
            }
            m_peaks.push_back(peak);
            m_rms.push_back(float(std::sqrt(squares / double(frames))));
        };
    }
    AudioCaptureStream::LossHandler lossHandler()
    {
        // A second loss does not count as a late call but does lengthen the list, which is why
        // tests compare the whole list with one expected entry.
        return [this](const QString& reason) {
            std::lock_guard lock(m_mutex);
            if (m_stopped)
                ++m_callsAfterStop;
            if (QThread::currentThread() == m_mainThread)
                ++m_callsOnMainThread;
            m_losses.append(reason);
        };
    }
    QStringList losses() const
    {
        std::lock_guard lock(m_mutex);
        return m_losses;
    }
    // To be called once stop() has returned: whatever either handler receives from then on counts
    // as late.
    void markStopped()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    int calls() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_frameCounts.size());
    }
    int callsAfterStop() const
    {
        std::lock_guard lock(m_mutex);
        return m_callsAfterStop;
    }
    int callsOnMainThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_callsOnMainThread;
    }
    std::vector<qsizetype> frameCounts() const
    {
        std::lock_guard lock(m_mutex);
        return m_frameCounts;
    }
    // Buffers whose peak exceeds `threshold`.
    int loudBuffers(float threshold) const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_peaks.cbegin(), m_peaks.cend(), [&](float p) { return p > threshold; }));
    }
    float peak() const
    {
        std::lock_guard lock(m_mutex);
        return m_peaks.empty() ? 0.0f : *std::max_element(m_peaks.cbegin(), m_peaks.cend());
    }
    // Median RMS of the buffers whose peak exceeds `threshold` (the ones inside the tone).
    float medianLoudRms(float threshold) const
    {
        // Peaks and RMS values share an index, so the peak decides whether a buffer's RMS takes
        // part. The median keeps the few partly silent buffers at the tone's edges from pulling
        // the result down, as a mean would.
        std::lock_guard lock(m_mutex);
        std::vector<float> loud;
        for (size_t i = 0; i < m_peaks.size(); ++i) {
            if (m_peaks[i] > threshold)
                loud.push_back(m_rms[i]);
        }
        if (loud.empty())
            return 0;
        // Only the middle element has to be in its sorted place. With an even count this picks the
        // upper of the two middle values: for 28 buffers, index 14.
        std::nth_element(loud.begin(), loud.begin() + qsizetype(loud.size() / 2), loud.end());
        return loud[loud.size() / 2];
    }

private:
    mutable std::mutex m_mutex;
    // Taken when the collector is built, so it has to be built on the test's thread for the
    // callsOnMainThread() check to mean anything.
    QThread* m_mainThread = QThread::currentThread();
    bool m_stopped = false;
    int m_callsAfterStop = 0;
    int m_callsOnMainThread = 0;
    // This vector and the two below grow together, one entry per buffer.
    std::vector<qsizetype> m_frameCounts;
    std::vector<float> m_peaks;
    std::vector<float> m_rms;
    QStringList m_losses;
};

// Points new PulseAudio connections elsewhere for one scope.
class ServerOverride
{
public:
    // The old value is saved in the initialiser list, before the body overwrites the variable.
    // Only connections made during the scope are redirected, so the backend under test has to be
    // created and used inside it.
    explicit ServerOverride(const QByteArray& server) : m_old(qgetenv("PULSE_SERVER"))
    {
        qputenv("PULSE_SERVER", server);
    }
    ~ServerOverride() { qputenv("PULSE_SERVER", m_old); }

private:
    QByteArray m_old;
};

// GoogleTest builds a new fixture for each test, so no backend state carries over from one test to
// the next.
class PulseAudioCaptureBackendTest : public ::testing::Test
{
protected:
    PulseAudioCaptureBackend backend;
};
} // namespace

TEST_F(PulseAudioCaptureBackendTest, ListsTheVirtualMicrophoneAsTheDefaultVirtualDevice)
{
    const QList<AudioInputDevice> devices = backend.listDevices();
    const std::optional<AudioInputDevice> vmic = deviceWithUid(backend, QStringLiteral("vmic"));
    ASSERT_TRUE(vmic.has_value());
    EXPECT_EQ(vmic->name, QStringLiteral("Virtual_Mic"));
    EXPECT_TRUE(vmic->isDefault);
    EXPECT_EQ(vmic->transport, virt);
    // Compared as an optional: a mute state that was not reported would fail here just like a
    // muted microphone.
    EXPECT_EQ(vmic->isMuted, std::optional(false));
    ASSERT_TRUE(vmic->inputVolume.has_value());
    EXPECT_FLOAT_EQ(*vmic->inputVolume, 1.0f);

    // The id is the server's source index.
    const std::optional<QString> sources =
        pulsetest::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")});
    ASSERT_TRUE(sources.has_value());
    QString vmicIndex;
    for (const QString& line : sources->split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        // The short listing is tab-separated with the index first and the name second. If the name
        // is not found, vmicIndex stays empty and the comparison below fails.
        if (fields.size() > 1 && fields[1] == QStringLiteral("vmic"))
            vmicIndex = fields[0];
    }
    EXPECT_EQ(QString::number(vmic->id), vmicIndex);

    // Monitor sources hear what a speaker plays: they are no microphones.
    for (const AudioInputDevice& device : devices)
        EXPECT_FALSE(device.uid.endsWith(QStringLiteral(".monitor"))) << device.uid.toStdString();
    // Together with the isDefault check above, exactly one default means that it is vmic.
    EXPECT_EQ(std::count_if(devices.cbegin(), devices.cend(), [](const auto& d) { return d.isDefault; }), 1);
}

TEST(PulseAudioCaptureBackendTransport, FollowsTheKindOfSource)
{
    struct Row
    {
        const char* name;
        bool isMonitor;
        bool isHardware;
        QByteArray formFactor;
        QByteArray bus;
        quint32 transport;
    };
    // The rows also pin down which property wins: a monitor is virtual even on a pci card, and the
    // usb bus outranks an internal form factor. Without a bus, the internal form factor is enough
    // for "bltn". Bluetooth yields 0.
    const Row rows[] = {
        {"monitor of a sound card", true, true, "internal", "pci", virt},
        {"module source", false, false, "", "", virt},
        {"usb headset", false, true, "headset", "usb", AudioInputDevice::fourCharCode("usb ")},
        {"internal usb microphone", false, true, "internal", "usb", AudioInputDevice::fourCharCode("usb ")},
        {"pci card", false, true, "", "pci", AudioInputDevice::fourCharCode("bltn")},
        {"internal microphone", false, true, "internal", "", AudioInputDevice::fourCharCode("bltn")},
        {"bluetooth headset", false, true, "headset", "bluetooth", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PulseSourceList::Source source;
        source.isMonitor = row.isMonitor;
        source.isHardware = row.isHardware;
        source.formFactor = row.formFactor;
        source.bus = row.bus;
        EXPECT_EQ(PulseAudioCaptureBackend::transportOf(source), row.transport);
    }
}

TEST(PulseAudioCaptureBackendNoServer, ListsNothingStartsNothingAndReturnsInBoundedTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A socket that accepts connections and never answers, like a stalled server.
    QLocalServer stalled;
    ASSERT_TRUE(stalled.listen(dir.filePath(QStringLiteral("stalled"))));
    struct Row
    {
        const char* name;
        QString socket;
    };
    const Row rows[] = {
        {"no server", dir.filePath(QStringLiteral("absent"))},
        {"stalled server", stalled.fullServerName()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared first in the loop body, so it is destroyed after the backend and the stream,
        // and the old server is back before the next row.
        ServerOverride server("unix:" + row.socket.toLocal8Bit());
        // The absent socket can fail at once, but the stalled one accepts the connection, so only
        // this time limit ends the wait.
        PulseAudioCaptureBackend backend(300ms);
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(backend.listDevices().isEmpty());
        EXPECT_EQ(backend.open(deviceNamed(QStringLiteral("vmic"))), nullptr);
        // A stream of a source listed before the server went away.
        PulseSourceList::Source listed;
        listed.name = "vmic";
        listed.description = QStringLiteral("Virtual_Mic");
        listed.sampleRate = 48000;
        listed.channels = 1;
        // Built directly, because open() returns nothing without a server and start() could not be
        // reached through it.
        PulseAudioCaptureStream stream(listed, 300ms);
        Collector collector;
        EXPECT_THROW(stream.start(collector.handler(), collector.lossHandler()), AudioSystemError);
        EXPECT_EQ(collector.calls(), 0);
        // Covers the listing, the opening and the start together. One 300 ms wait in each comes to
        // about 900 ms, which leaves room for a slow machine.
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST_F(PulseAudioCaptureBackendTest, CapturesThePlayedToneInTapSizedFloatBuffers)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    // At 48 kHz, 0.6 s is 28800 frames, or about 28 buffers of 1024. One buffer lasts about 21 ms
    // and spans some nine periods of 440 Hz, so a buffer inside the tone gets close to the full
    // 0.5 peak.
    pulsetest::writeSine(tone, 440, 0.5, 0.6);

    const std::optional<AudioInputDevice> vmic = deviceWithUid(backend, QStringLiteral("vmic"));
    ASSERT_TRUE(vmic.has_value());
    const std::unique_ptr<AudioCaptureStream> stream = backend.open(*vmic);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->format().sampleRate, 48000);
    EXPECT_EQ(stream->format().channels, 1);

    Collector collector;
    QElapsedTimer sinceStart;
    sinceStart.start();
    stream->start(collector.handler(), collector.lossHandler());
    // Capture must be running before playback starts, or the beginning of the tone would be
    // missed. The wait is longer than the 500 ms allowed below, so a slow start is reported with
    // the rest of the test still run.
    ASSERT_TRUE(waitUntil([&] { return collector.calls() > 0; }, 2000));
    const qint64 firstBufferMs = sinceStart.elapsed();
    EXPECT_LT(firstBufferMs, 500);

    pulsetest::Playback playback;
    playback.start(tone);
    ASSERT_TRUE(playback.waitForEnd());
    // 0.6 s of tone fills about 28 buffers; the tone's edges may fall into partly silent ones.
    EXPECT_TRUE(waitUntil([&] { return collector.loudBuffers(0.45f) >= 24; }, 2000)) << collector.loudBuffers(0.45f);
    // Stopping first makes the collected figures final before they are checked.
    stream->stop();

    const std::vector<qsizetype> frames = collector.frameCounts();
    EXPECT_TRUE(std::all_of(frames.cbegin(), frames.cend(), [](qsizetype n) { return n == 1024; }));
    EXPECT_EQ(collector.callsOnMainThread(), 0);
    EXPECT_NEAR(collector.peak(), 0.5f, 0.02f);
    // The RMS of a sine is its amplitude over the square root of two, here about 0.354. A right
    // peak with a wrong RMS would point to gaps or distortion inside the buffers.
    EXPECT_NEAR(collector.medianLoudRms(0.45f), 0.5f / std::sqrt(2.0f), 0.02f);
}

TEST_F(PulseAudioCaptureBackendTest, StopJoinsTheCaptureAndTheStreamStartsAgain)
{
    const std::optional<AudioInputDevice> vmic = deviceWithUid(backend, QStringLiteral("vmic"));
    ASSERT_TRUE(vmic.has_value());
    const std::unique_ptr<AudioCaptureStream> stream = backend.open(*vmic);
    ASSERT_NE(stream, nullptr);
    stream->stop(); // never started: nothing to do

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // A new collector for each round keeps the first round's marks and counts out of the
        // second.
        Collector collector;
        stream->start(collector.handler(), collector.lossHandler());
        ASSERT_TRUE(waitUntil([&] { return collector.calls() >= 3; }, 2000));
        stream->stop();
        collector.markStopped();
        // A stream that did not join would go on delivering a buffer every 21 ms.
        EXPECT_FALSE(waitUntil([&] { return collector.callsAfterStop() > 0; }, 150));
        EXPECT_TRUE(collector.losses().isEmpty()) << "our own stop is no loss";
        // Stopping twice must be harmless, and after the first round it must not prevent the next
        // start.
        stream->stop();
    }
}

TEST_F(PulseAudioCaptureBackendTest, OpensNothingForADeviceThatIsGone)
{
    pulsetest::TemporarySource source(QStringLiteral("zv_unplugged"), QStringLiteral("Unplugged_Mic"));
    ASSERT_TRUE(source.isLoaded());
    const std::optional<AudioInputDevice> device = awaitDeviceWithUid(backend, QStringLiteral("zv_unplugged"));
    ASSERT_TRUE(device.has_value());
    ASSERT_TRUE(source.unload());

    // `device` still describes the source as it was listed, so open() has to notice by itself that
    // the server no longer has it.
    EXPECT_EQ(backend.open(*device), nullptr);
    EXPECT_EQ(backend.open(deviceNamed(QStringLiteral("never"))), nullptr);
}

TEST_F(PulseAudioCaptureBackendTest, StartThrowsWhenTheDeviceWentAwayAfterOpening)
{
    pulsetest::TemporarySource source(QStringLiteral("zv_unplugged"), QStringLiteral("Unplugged_Mic"));
    ASSERT_TRUE(source.isLoaded());
    const std::optional<AudioInputDevice> device = awaitDeviceWithUid(backend, QStringLiteral("zv_unplugged"));
    ASSERT_TRUE(device.has_value());
    const std::unique_ptr<AudioCaptureStream> stream = backend.open(*device);
    ASSERT_NE(stream, nullptr);
    // Unloaded after open() has succeeded, which leaves start() as the place where the failure
    // must show.
    ASSERT_TRUE(source.unload());

    Collector collector;
    // Caught by hand rather than with EXPECT_THROW, since the message matters too: it must contain
    // the description the user knows, not the uid.
    try {
        stream->start(collector.handler(), collector.lossHandler());
        ADD_FAILURE() << "start() succeeded on a removed source";
    } catch (const AudioSystemError& error) {
        EXPECT_TRUE(error.description().contains(QStringLiteral("Unplugged_Mic"))) << error.what();
    }
    // stop() after a failed start has to be harmless as well.
    stream->stop();
    EXPECT_EQ(collector.calls(), 0);
}

TEST_F(PulseAudioCaptureBackendTest, ADeviceThatVanishesWhileCapturingJustStopsDelivering)
{
    pulsetest::TemporarySource source(QStringLiteral("zv_unplugged"), QStringLiteral("Unplugged_Mic"));
    ASSERT_TRUE(source.isLoaded());
    const std::optional<AudioInputDevice> device = awaitDeviceWithUid(backend, QStringLiteral("zv_unplugged"));
    ASSERT_TRUE(device.has_value());
    const std::unique_ptr<AudioCaptureStream> stream = backend.open(*device);
    ASSERT_NE(stream, nullptr);
    Collector collector;
    stream->start(collector.handler(), collector.lossHandler());
    ASSERT_TRUE(waitUntil([&] { return collector.calls() >= 2; }, 2000));

    ASSERT_TRUE(source.unload());
    // The stream notices (PulseAudio would otherwise move it to the default source, which keeps
    // delivering), reports it once and then stays quiet until it is stopped.
    ASSERT_TRUE(waitUntil([&] { return !collector.losses().isEmpty(); }, 2000));
    QElapsedTimer quiet;
    quiet.start();
    int lastCalls = collector.calls();
    // Each new buffer restarts the 300 ms timer. A stream that kept delivering every 21 ms would
    // never let it expire, and the wait would give up after 3 s with `stopped` false.
    const bool stopped = waitUntil(
        [&] {
            if (collector.calls() != lastCalls) {
                lastCalls = collector.calls();
                quiet.restart();
            }
            return quiet.hasExpired(300);
        },
        3000);
    EXPECT_TRUE(stopped) << collector.calls();
    QElapsedTimer stopping;
    stopping.start();
    stream->stop();
    // With its source gone, the stream must still finish promptly instead of waiting for data that
    // will not come.
    EXPECT_LT(stopping.elapsed(), 1000);
    // Comparing the whole list checks the text and also that the loss was reported once.
    EXPECT_EQ(collector.losses(), QStringList{QStringLiteral("麦克风“Unplugged_Mic”已断开连接。")});
    EXPECT_EQ(collector.callsAfterStop(), 0) << "no buffer after the loss";
    EXPECT_EQ(collector.callsOnMainThread(), 0);
}

TEST_F(PulseAudioCaptureBackendTest, AStreamTheServerEndsIsReportedLost)
{
    const std::optional<AudioInputDevice> vmic = deviceWithUid(backend, QStringLiteral("vmic"));
    ASSERT_TRUE(vmic.has_value());
    const std::unique_ptr<AudioCaptureStream> stream = backend.open(*vmic);
    ASSERT_NE(stream, nullptr);
    Collector collector;
    stream->start(collector.handler(), collector.lossHandler());
    ASSERT_TRUE(waitUntil([&] { return collector.calls() >= 2; }, 2000));

    // The count of one also shows that the capture is a single client stream recording from vmic.
    ASSERT_EQ(pulsetest::endStreamsOfSource(vmic->id), 1);
    ASSERT_TRUE(waitUntil([&] { return !collector.losses().isEmpty(); }, 2000));
    // A buffer that slipped in between the loss and this read would go unnoticed by the wait
    // below, but the collector has counted it as late, and the last check finds it.
    const int callsAtLoss = collector.calls();
    // A few 10 ms fragments, had anything still been delivered.
    EXPECT_FALSE(waitUntil([&] { return collector.calls() != callsAtLoss; }, 100));
    stream->stop();
    // The microphone still exists here, so the text differs from the one for a disconnected
    // device.
    EXPECT_EQ(collector.losses(), QStringList{QStringLiteral("音频系统结束了麦克风“Virtual_Mic”的录音。")});
    EXPECT_EQ(collector.callsAfterStop(), 0);
}

// The server moves a stream to another source at a mixer's request, and would move the streams of a
// source that goes away to the default one: a capture records the microphone it was opened for or
// nothing.
TEST_F(PulseAudioCaptureBackendTest, AStreamStaysOnItsMicrophone)
{
    pulsetest::TemporarySource source(QStringLiteral("zv_chosen"), QStringLiteral("Chosen_Mic"),
                                      QStringLiteral("right"));
    ASSERT_TRUE(source.isLoaded());
    const std::optional<AudioInputDevice> device = awaitDeviceWithUid(backend, QStringLiteral("zv_chosen"));
    ASSERT_TRUE(device.has_value());
    const std::unique_ptr<AudioCaptureStream> stream = backend.open(*device);
    ASSERT_NE(stream, nullptr);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString tone = dir.filePath(QStringLiteral("tone.wav"));
    // The default microphone hears the left channel, the chosen one the right, half as loud. The tone
    // outlasts the test, which ends it.
    pulsetest::writeStereoSine(tone, 440, 0.5, 0.25, 10.0);

    Collector collector;
    stream->start(collector.handler(), collector.lossHandler());
    pulsetest::Playback playback;
    playback.start(tone);
    // 0.2 lies below the chosen microphone's 0.25 amplitude, so its tone counts as loud.
    ASSERT_TRUE(waitUntil([&] { return collector.loudBuffers(0.2f) >= 3; }, 3000));
    ASSERT_EQ(pulsetest::streamsOfSource(device->id).size(), 1);
    // The number moved is deliberately not checked: what matters is what the stream records
    // afterwards.
    pulsetest::moveStreamsOfSource(device->id, QStringLiteral("vmic"));
    const int loudAtMove = collector.loudBuffers(0.2f);
    // Half a second more of the tone.
    EXPECT_TRUE(waitUntil([&] { return collector.loudBuffers(0.2f) >= loudAtMove + 24; }, 5000))
        << "the chosen microphone is still recorded";
    stream->stop();

    // 0.35 lies between the two amplitudes, 0.25 and 0.5, so a single buffer from the default
    // microphone's tone would exceed it.
    EXPECT_EQ(collector.loudBuffers(0.35f), 0) << "nothing of the default microphone's louder tone";
    EXPECT_TRUE(collector.losses().isEmpty());
}
