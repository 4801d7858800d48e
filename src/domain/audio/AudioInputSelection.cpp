#include "domain/audio/AudioInputSelection.h"

#include <algorithm>

namespace AudioInputSelection {

std::optional<AudioInputDevice> preferredDevice(const QList<AudioInputDevice>& devices)
{
    const auto isVirtual = [](const AudioInputDevice& d) {
        return d.transport == AudioInputDevice::fourCharCode("virt") ||
               d.transport == AudioInputDevice::fourCharCode("grup");
    };
    const auto first = [&](auto predicate) -> std::optional<AudioInputDevice> {
        const auto found = std::find_if(devices.cbegin(), devices.cend(), predicate);
        if (found == devices.cend())
            return std::nullopt;
        return *found;
    };
    if (auto d = first([&](const AudioInputDevice& d) { return d.isDefault && !isVirtual(d); }))
        return d;
    if (auto d = first([](const AudioInputDevice& d) { return d.transport == AudioInputDevice::fourCharCode("bltn"); }))
        return d;
    if (auto d = first([&](const AudioInputDevice& d) { return !isVirtual(d); }))
        return d;
    if (auto d = first([](const AudioInputDevice& d) { return d.isDefault; }))
        return d;
    if (!devices.isEmpty())
        return devices.first();
    return std::nullopt;
}

} // namespace AudioInputSelection
