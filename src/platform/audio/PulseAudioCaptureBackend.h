#pragma once

#include "platform/audio/AudioCaptureBackend.h"
#include "platform/audio/PulseSourceList.h"

#include <chrono>

// The capture sources of the PulseAudio server, listed and recorded through libpulse. Main thread.
class PulseAudioCaptureBackend : public AudioCaptureBackend
{
public:
    // `answerTimeout` bounds each query of the server; past it the server counts as absent.
    explicit PulseAudioCaptureBackend(std::chrono::milliseconds answerTimeout = std::chrono::seconds(2));

    // The sources other than monitors, in the server's order: `id` is the source index, `uid` the
    // source name, `name` the description.
    // Empty when no server answers.
    QList<AudioInputDevice> listDevices() override;
    // Nothing when the server no longer has a source (other than a monitor) named by the device's `uid`.
    std::unique_ptr<AudioCaptureStream> open(const AudioInputDevice& device) override;

    // 'virt' for monitor and module-made sources; for sound cards 'usb ' on the USB bus, 'bltn' for
    // an internal or PCI device, otherwise 0 (PulseAudio has no finer transport to report).
    static quint32 transportOf(const PulseSourceList::Source& source);

private:
    std::chrono::milliseconds m_answerTimeout;
};
