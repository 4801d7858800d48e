/*
 * Picks one input device by trying ever looser rules in turn. Within a rule the earliest device in
 * the list wins, and only an empty list gives no device.
 */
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
    if (auto match = first([&](const AudioInputDevice& d) { return d.isDefault && !isVirtual(d); }))
        return match;
    if (auto match =
            first([](const AudioInputDevice& d) { return d.transport == AudioInputDevice::fourCharCode("bltn"); }))
        return match;
    // With a default "virt" device and a non-default "usb " one, both rules above find nothing and
    // this one takes the second.
    if (auto match = first([&](const AudioInputDevice& d) { return !isVirtual(d); }))
        return match;
    // From here on every device in the list is virtual.
    if (auto match = first([](const AudioInputDevice& d) { return d.isDefault; }))
        return match;
    if (!devices.isEmpty())
        return devices.first();
    return std::nullopt;
}

} // namespace AudioInputSelection
