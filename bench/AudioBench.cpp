// Audio capture costs, each against a baseline measured in the same run:
//  1. CPU time the recorder's converter spends per second of 48 kHz stereo input, against libsoxr
//     alone resampling the same input already mixed to mono, both fed 1024-frame buffers;
//  2. on a real PulseAudio server (scripts/bench-audio starts a private one), the time from the
//     recorder's start() to its first PCM chunk, over repeated captures of the default microphone,
//     beside the time from the bare stream's start() to its first 1024-frame buffer.
#include "bench/BenchError.h"
#include "platform/audio/AudioConverter.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/audio/PulseAudioCaptureBackend.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <numbers>
#include <vector>

#include <soxr.h>

namespace {

// Times the conversion on a synthetic signal first, then the bare capture stream, then the whole
// recorder. Each part prints when its own runs are done, so the conversion figures are out before
// a sound server is needed. The two capture parts set up a new stream or recorder for each run and
// hand its callback a FirstArrival, which keeps the moment of the first call while the main thread
// runs the event loop. Failures travel as exceptions to main(), which turns them into a message
// and an exit status.
constexpr double kInputRate = 48000;
// The mono mix in measureConversion() reads samples 2 * i and 2 * i + 1, so this can't change
// without changing that loop too.
constexpr int kChannels = 2;
constexpr qsizetype kBufferFrames = 1024;
constexpr int kDefaultSeconds = 60;
constexpr int kDefaultStarts = 15;
constexpr int kCpuRepeats = 3; // the best of three, to keep other work on the machine out
constexpr int kFirstChunkTimeoutMs = 3000;

struct Options
{
    int seconds = kDefaultSeconds;
    int starts = kDefaultStarts;
};

// Options come in pairs of name and value, so each round of the loop uses up two arguments. A name
// without a value, a value that is no number or is below 1, and an unknown name all give nullopt.
// The lower bound matters further down: seconds is a divisor and median() needs at least one
// start. A repeated option keeps its last value.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QByteArray name = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        bool ok = true;
        const int value = QByteArray(argv[++i]).toInt(&ok);
        if (!ok || value < 1)
            return std::nullopt;
        if (name == "--seconds")
            options.seconds = value;
        else if (name == "--starts")
            options.starts = value;
        else
            return std::nullopt;
    }
    return options;
}

// CPU time of the calling thread; the work measured runs on it alone.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Speech-like test input: two tones per channel and a little deterministic noise.
std::vector<float> makeInput(int seconds)
{
    const auto frames = size_t(kInputRate) * size_t(seconds);
    std::vector<float> samples(frames * kChannels);
    // A fixed seed gives the same samples in every run, so figures from separate runs rest on the
    // same input.
    quint32 noise = 12345;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / kInputRate;
        for (int c = 0; c < kChannels; ++c) {
            // Unsigned 32-bit arithmetic wraps around, which this generator relies on.
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits divided by 2^24 lie in [0, 1), so the hiss lies in [-0.01, 0.01).
            // With the tones at 0.3 and 0.1 the sum stays within about 0.41 of full scale, and
            // nothing clips when it becomes 16-bit.
            const double hiss = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.02;
            // The lower tone differs by channel, 220 Hz in the first and 330 Hz in the second, so
            // the mix to mono has two different signals to add.
            samples[i * kChannels + size_t(c)] = float(0.3 * std::sin(2 * std::numbers::pi * (220.0 + 110 * c) * t) +
                                                       0.1 * std::sin(2 * std::numbers::pi * 3150.0 * t) + hiss);
        }
    }
    return samples;
}

double converterCpuSeconds(const std::vector<float>& input)
{
    const qsizetype frames = qsizetype(input.size() / kChannels);
    // Set up before the clock is read, so only the convert() calls are counted.
    AudioConverter converter(AudioInputFormat{kInputRate, kChannels});
    std::vector<qint16> output;
    qint64 produced = 0;
    const double begin = threadCpuSeconds();
    // Takes whole buffers only. 60 s are 2,880,000 frames, which make 2812 buffers and leave 512
    // frames unused; soxrCpuSeconds() drops the same remainder, so both do the same amount of
    // input.
    for (qsizetype at = 0; at + kBufferFrames <= frames; at += kBufferFrames) {
        converter.convert(input.data() + at * kChannels, kBufferFrames, output);
        produced += qint64(output.size());
    }
    const double spent = threadCpuSeconds() - begin;
    // With less than one whole buffer of input, or a converter that gives nothing, the time would
    // mean nothing.
    if (produced == 0)
        throw BenchError(QStringLiteral("the converter produced no output"));
    return spent;
}

// Expects one channel already mixed, and times the soxr_process() calls alone: creating and
// deleting the resampler fall outside the two clock readings.
double soxrCpuSeconds(const std::vector<float>& mono)
{
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t resampler = soxr_create(kInputRate, 16000, 1, &error, &io, &quality, nullptr);
    if (error || !resampler)
        throw BenchError(QStringLiteral("soxr_create failed: ") + QString::fromUtf8(error ? error : "no resampler"));
    std::vector<float> output(static_cast<size_t>(kBufferFrames)); // a third would do at 48 → 16 kHz
    const double begin = threadCpuSeconds();
    for (size_t at = 0; at + size_t(kBufferFrames) <= mono.size(); at += size_t(kBufferFrames)) {
        size_t consumed = 0;
        size_t produced = 0;
        error = soxr_process(resampler, mono.data() + at, size_t(kBufferFrames), &consumed, output.data(),
                             output.size(), &produced);
        // Leaves the loop instead of throwing here, so that the resampler is deleted below before
        // the error is reported.
        if (error)
            break;
    }
    const double spent = threadCpuSeconds() - begin;
    soxr_delete(resampler);
    if (error)
        throw BenchError(QStringLiteral("soxr_process failed: ") + QString::fromUtf8(error));
    return spent;
}

void measureConversion(int seconds)
{
    std::printf("Conversion of %d s of 48 kHz stereo float in %lld-frame buffers (CPU time per second of input, "
                "best of %d):\n",
                seconds, static_cast<long long>(kBufferFrames), kCpuRepeats);
    const std::vector<float> input = makeInput(seconds);
    std::vector<float> mono(input.size() / kChannels);
    // Mixed before any timing, so the baseline doesn't pay for the mix while the converter does.
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (input[2 * i] + input[2 * i + 1]) / 2;

    // Start values far above any real time, so the first repeat replaces them.
    double converter = 1e9;
    double soxr = 1e9;
    // The two take turns, so a slow spell of the machine is less likely to fall on one of them
    // alone.
    for (int repeat = 0; repeat < kCpuRepeats; ++repeat) {
        converter = std::min(converter, converterCpuSeconds(input));
        soxr = std::min(soxr, soxrCpuSeconds(mono));
    }
    // CPU milliseconds per second of audio: 0.3 s spent on 60 s of input is 5 ms/s. As 10 ms/s is
    // one hundredth of a core, dividing by 10 below gives the percentage, here 0.5 %.
    const double converterMs = converter * 1000 / seconds;
    const double soxrMs = soxr * 1000 / seconds;
    std::printf("  AudioConverter (mix, resample, to 16-bit): %8.3f ms/s  (%.3f %% of one core)\n", converterMs,
                converterMs / 10);
    std::printf("  libsoxr alone (HQ, mono float):            %8.3f ms/s  (%.3f %% of one core)\n", soxrMs,
                soxrMs / 10);
    std::printf("  ratio AudioConverter / libsoxr:            %8.2f\n", converterMs / soxrMs);
}

// Takes a copy because it sorts. The list must not be empty: n / 2 - 1 would wrap around. Fifteen
// values give the eighth, four give the mean of the second and third.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

using Clock = std::chrono::steady_clock;

// Clock is this namespace's alias for the steady clock, which no change of the system time can
// move. The application's own Clock has to be written ::Clock here.
double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Marks the first moment something arrives on the capture thread.
class FirstArrival
{
public:
    void mark()
    {
        Clock::rep expected = 0;
        // The exchange succeeds only while the value is still 0, which stands for "nothing yet",
        // so later buffers leave the first moment as it is.
        m_at.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
    }
    // Waits (running the event loop, which carries the recorder's own hops) until then.
    std::optional<Clock::time_point> wait()
    {
        QElapsedTimer waited;
        waited.start();
        // Asks for events in short turns and looks at the value between them. The result is the
        // time mark() stored, so the delay of this polling doesn't enter the figure.
        while (m_at.load() == 0 && !waited.hasExpired(kFirstChunkTimeoutMs))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        // Read once more after the loop, so an arrival just as the time ran out still counts.
        const Clock::rep at = m_at.load();
        return at == 0 ? std::nullopt : std::optional(Clock::time_point(Clock::duration(at)));
    }

private:
    std::atomic<Clock::rep> m_at{0};
};

// The list must hold at least one value, for the median as well as for the maximum.
void printSpread(const char* label, const std::vector<double>& values)
{
    std::printf("  %-34s median %6.1f ms, max %6.1f ms\n", label, median(values),
                *std::max_element(values.cbegin(), values.cend()));
}

// The stream alone, beneath the recorder: where the recorder's first-chunk time comes from.
void measureFirstBuffer(int starts)
{
    PulseAudioCaptureBackend backend;
    const QList<AudioInputDevice> devices = backend.listDevices();
    const auto device = std::find_if(devices.cbegin(), devices.cend(), [](const auto& d) { return d.isDefault; });
    if (device == devices.cend())
        throw BenchError(QStringLiteral("no default input device: is a PulseAudio server running? "
                                        "(scripts/bench-audio starts one)"));
    std::vector<double> firstBufferMs;
    for (int run = 0; run < starts; ++run) {
        const std::unique_ptr<AudioCaptureStream> stream = backend.open(*device);
        if (!stream)
            throw BenchError(QStringLiteral("the default input device can't be opened"));
        FirstArrival first;
        // Read after open(), so the figure covers start() and the wait for the buffer, not the
        // opening of the device.
        const Clock::time_point before = Clock::now();
        stream->start([&first](const float*, qsizetype) { first.mark(); }, [](const QString&) {});
        const std::optional<Clock::time_point> at = first.wait();
        // Stops before the check below, so the stream is stopped on the way to the exception too.
        // The callback refers to first, which is destroyed before stream.
        stream->stop();
        if (!at)
            throw BenchError(QStringLiteral("no buffer within %1 ms of start()").arg(kFirstChunkTimeoutMs));
        firstBufferMs.push_back(millisecondsBetween(before, *at));
    }
    std::printf("\nPulseAudioCaptureStream alone, %s, %d starts:\n", device->name.toUtf8().constData(), starts);
    printSpread("first 1024-frame buffer:", firstBufferMs);
}

void measureFirstChunk(int starts)
{
    // The recorder writes its files under the XDG folders: keep them away from the user's.
    QTemporaryDir folders;
    if (!folders.isValid())
        throw BenchError(QStringLiteral("no temporary folder"));
    // Set before the first recorder is made, so that none is built with the user's folders in the
    // environment.
    qputenv("XDG_DATA_HOME", folders.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_CACHE_HOME", folders.filePath(QStringLiteral("cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", folders.filePath(QStringLiteral("config")).toLocal8Bit());

    std::vector<double> firstChunkMs;
    std::vector<double> startCallMs;
    QString deviceName;
    for (int run = 0; run < starts; ++run) {
        // A fresh recorder each time, as for a new dictation after a device change.
        AudioRecorder recorder(std::make_unique<PulseAudioCaptureBackend>(),
                               std::make_unique<GrantedMicrophoneAuthorization>(), ::Clock::system());
        const std::optional<AudioInputDevice> device = recorder.selectedDevice();
        if (!device)
            throw BenchError(QStringLiteral("no input device: is a PulseAudio server running? "
                                            "(scripts/bench-audio starts one)"));
        deviceName = device->name;
        FirstArrival firstChunk;
        const Clock::time_point before = Clock::now();
        recorder.start([&firstChunk](const QByteArray&) { firstChunk.mark(); });
        const Clock::time_point returned = Clock::now();
        const std::optional<Clock::time_point> chunkAt = firstChunk.wait();
        // The capture leaves a file behind when stop() returns a path; removing it at once keeps
        // the recordings from piling up over the runs.
        if (const std::optional<QString> path = recorder.stop())
            QFile::remove(*path);
        if (!chunkAt)
            throw BenchError(QStringLiteral("no PCM chunk within %1 ms of start()").arg(kFirstChunkTimeoutMs));
        // Both figures count from the same moment: one to the first chunk, the other to the return
        // of the start() call, which shows how long the caller is held up.
        firstChunkMs.push_back(millisecondsBetween(before, *chunkAt));
        startCallMs.push_back(millisecondsBetween(before, returned));
    }
    std::printf("\nAudioRecorder on PulseAudio, %s, %d captures (fresh recorder each):\n",
                deviceName.toUtf8().constData(), starts);
    printSpread("start() returns after:", startCallMs);
    printSpread("first PCM chunk (aim: < 100 ms):", firstChunkMs);
}

} // namespace

int main(int argc, char** argv)
{
    // The waits in FirstArrival process events, which takes an application object.
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::printf("usage: bench_audio [--seconds N] [--starts N]\n"
                    "The capture part needs a PulseAudio server; scripts/bench-audio runs a private one.\n");
        return 2;
    }
    try {
        // Runs first because it needs no sound server; if a capture part then throws, these
        // figures are already printed.
        measureConversion(options->seconds);
        measureFirstBuffer(options->starts);
        measureFirstChunk(options->starts);
    } catch (const AppError& error) {
        std::fprintf(stderr, "bench_audio: %s\n", error.description().toUtf8().constData());
        return 1;
    }
    return 0;
}
