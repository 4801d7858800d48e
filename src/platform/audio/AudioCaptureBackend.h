#pragma once

#include "domain/audio/AudioInputDevice.h"
#include "platform/audio/AudioCaptureStream.h"

#include <QList>

#include <memory>

// The audio system beneath the recorder: its input devices and opening one for a capture.
// Main thread.
class AudioCaptureBackend
{
public:
    virtual ~AudioCaptureBackend() = default;

    // The input devices as the audio system lists them now, in its own order.
    virtual QList<AudioInputDevice> listDevices() = 0;
    // Opens the device with that identifier for a capture, not yet started. Returns nullptr when
    // the device can't be selected (gone, or not openable).
    virtual std::unique_ptr<AudioCaptureStream> open(const AudioInputDevice& device) = 0;
};
