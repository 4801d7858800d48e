#pragma once

#include "domain/AudioInputDevice.h"

#include <QList>

// The audio system beneath the recorder.
class AudioCaptureBackend
{
public:
    virtual ~AudioCaptureBackend() = default;

    // The input devices as the audio system lists them now.
    virtual QList<AudioInputDevice> listDevices() = 0;
};
