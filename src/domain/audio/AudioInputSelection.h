#pragma once

#include "domain/audio/AudioInputDevice.h"

#include <QList>

#include <optional>

namespace AudioInputSelection {
// The device to select when the user's choice is missing: a physical default first, then the
// built-in microphone, any physical input, a default, anything.
std::optional<AudioInputDevice> preferredDevice(const QList<AudioInputDevice>& devices);
} // namespace AudioInputSelection
