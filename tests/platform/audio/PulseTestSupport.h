#pragma once

// Helpers for tests that run under tests/support/with-pulse: sound files to play into the virtual
// speaker "vsink" (captured by the virtual microphone "vmic"), and sources that come and go.

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <sndfile.h>

namespace pulsetest {

// Runs a PulseAudio tool; its standard output, or nothing when it failed or took more than 5 s.
inline std::optional<QString> runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

inline std::optional<QString> pactl(const QStringList& arguments)
{
    return runTool(QStringLiteral("pactl"), arguments);
}

// The indexes of the client streams that record from the source with that index.
inline QStringList streamsOfSource(quint32 sourceIndex)
{
    const std::optional<QString> outputs =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")});
    QStringList streams;
    if (!outputs)
        return streams;
    for (const QString& line : outputs->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() > 3 && fields[1] == QString::number(sourceIndex) &&
            fields[3] == QStringLiteral("protocol-native.c"))
            streams.append(fields[0]);
    }
    return streams;
}

// Has the server end every client stream that records from the source with that index, as it does
// with a stream it can't keep (pactl has no command for it; pacmd has). The number ended.
inline int endStreamsOfSource(quint32 sourceIndex)
{
    int ended = 0;
    for (const QString& stream : streamsOfSource(sourceIndex)) {
        if (runTool(QStringLiteral("pacmd"), {QStringLiteral("kill-source-output"), stream}))
            ++ended;
    }
    return ended;
}

// Asks the server to move every client stream that records from the source with that index to
// another source, as a mixer does. The number the server moved.
inline int moveStreamsOfSource(quint32 sourceIndex, const QString& targetSource)
{
    int moved = 0;
    for (const QString& stream : streamsOfSource(sourceIndex)) {
        if (pactl({QStringLiteral("move-source-output"), stream, targetSource}))
            ++moved;
    }
    return moved;
}

// A 16-bit stereo WAV file of a sine, with its own amplitude on each channel.
inline void writeStereoSine(const QString& path, double frequency, double leftAmplitude, double rightAmplitude,
                            double seconds, int rate = 48000)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = sf_count_t(seconds * rate);
    std::vector<float> samples(size_t(frames * 2));
    for (sf_count_t i = 0; i < frames; ++i) {
        const double wave = std::sin(2 * std::numbers::pi * frequency * double(i) / rate);
        samples[size_t(2 * i)] = float(leftAmplitude * wave);
        samples[size_t(2 * i + 1)] = float(rightAmplitude * wave);
    }
    EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

// A 16-bit WAV file of a sine, the same on every channel.
inline void writeSine(const QString& path, double frequency, double amplitude, double seconds, int rate = 48000,
                      int channels = 2)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const auto frames = sf_count_t(seconds * rate);
    std::vector<float> samples(size_t(frames * channels));
    for (sf_count_t i = 0; i < frames; ++i) {
        const float value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = value;
    }
    EXPECT_EQ(sf_writef_float(file, samples.data(), frames), frames);
    sf_close(file);
}

// `paplay` of one file into the virtual speaker, from start() until it ends or the object goes.
class Playback
{
public:
    void start(const QString& path)
    {
        m_process.start(QStringLiteral("paplay"), {QStringLiteral("--device=vsink"), path});
        ASSERT_TRUE(m_process.waitForStarted(5000)) << m_process.errorString().toStdString();
    }
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    bool succeeded() const { return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0; }
    bool waitForEnd(int timeoutMs = 10000) { return m_process.waitForFinished(timeoutMs) && succeeded(); }
    ~Playback()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    QProcess m_process;
};

// A mono source remapped from one channel of the virtual speaker (the left one, like the virtual
// microphone), unloaded by unload() or at the end of the scope.
class TemporarySource
{
public:
    explicit TemporarySource(const QString& name, const QString& description,
                             const QString& speakerChannel = QStringLiteral("left"))
    {
        const std::optional<QString> module =
            pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                   QStringLiteral("source_name=") + name, QStringLiteral("master=vsink.monitor"),
                   QStringLiteral("channels=1"), QStringLiteral("channel_map=mono"),
                   QStringLiteral("master_channel_map=") + speakerChannel,
                   QStringLiteral("source_properties=device.description=") + description});
        if (module)
            m_module = *module;
    }
    ~TemporarySource() { unload(); }
    TemporarySource(const TemporarySource&) = delete;
    TemporarySource& operator=(const TemporarySource&) = delete;

    bool isLoaded() const { return !m_module.isEmpty(); }
    bool unload()
    {
        if (m_module.isEmpty())
            return false;
        const bool unloaded = pactl({QStringLiteral("unload-module"), m_module}).has_value();
        m_module.clear();
        return unloaded;
    }

private:
    QString m_module;
};

} // namespace pulsetest
