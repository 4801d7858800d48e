#pragma once

#include <QString>

#include <optional>

// One audio input device.
struct AudioInputDevice
{
    quint32 id = 0;
    QString name;
    bool isDefault = false;
    // Persistent identifier; the decimal form of `id` when the device has none.
    QString uid;
    // Transport as a four-character code ('bltn', 'virt', 'grup', ...); 0 when unknown.
    quint32 transport = 0;
    std::optional<bool> isMuted;
    std::optional<float> inputVolume;

    static constexpr quint32 fourCharCode(const char (&code)[5])
    {
        return (quint32(quint8(code[0])) << 24) | (quint32(quint8(code[1])) << 16) | (quint32(quint8(code[2])) << 8) |
               quint32(quint8(code[3]));
    }

    QString displayName() const;

    friend bool operator==(const AudioInputDevice&, const AudioInputDevice&) = default;
};
