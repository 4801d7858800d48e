#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The PulseAudio server's capture sources and its default source, read once over a connection of
// our own. Any thread; blocks for at most the given time.
class PulseSourceList
{
public:
    struct Source
    {
        quint32 index = 0;
        QByteArray name;
        QString description;
        bool isMonitor = false;
        // PA_SOURCE_HARDWARE: backed by a sound card rather than a module.
        bool isHardware = false;
        // The "device.form_factor" and "device.bus" properties, empty when not set.
        QByteArray formFactor;
        QByteArray bus;
        bool isMuted = false;
        // Average channel volume as a linear factor (1 at 100 %).
        float volume = 1;
        // The source's own sample rate and channel count.
        quint32 sampleRate = 0;
        int channels = 0;
    };

    QList<Source> sources;
    // Empty when the server names no default source.
    QByteArray defaultSourceName;

    // Nothing when no server answers within `timeout` (none running, refused, or stalled).
    static std::optional<PulseSourceList> read(std::chrono::milliseconds timeout);
};
