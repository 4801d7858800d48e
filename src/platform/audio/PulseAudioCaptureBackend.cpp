/*
 * Turns a snapshot of the audio server's sources into the application's device entries, and one
 * such entry back into a stream ready to record. Both directions take a fresh snapshot and keep no
 * connection afterwards, so each call can block its caller for up to the answer timeout. The
 * stream is only constructed here; recording begins with its own start().
 */
#include "platform/audio/PulseAudioCaptureBackend.h"

#include "platform/audio/PulseAudioCaptureStream.h"

#include <algorithm>

PulseAudioCaptureBackend::PulseAudioCaptureBackend(std::chrono::milliseconds answerTimeout)
    : m_answerTimeout(answerTimeout)
{}

QList<AudioInputDevice> PulseAudioCaptureBackend::listDevices()
{
    const std::optional<PulseSourceList> server = PulseSourceList::read(m_answerTimeout);
    if (!server)
        return {};
    QList<AudioInputDevice> devices;
    for (const PulseSourceList::Source& source : server->sources) {
        // A source without a description has no name to show; a monitor source hears what a speaker
        // plays, no microphone.
        if (source.description.isEmpty() || source.isMonitor)
            continue;
        AudioInputDevice device;
        device.id = source.index;
        device.name = source.description;
        // Without the emptiness check, a source with no name would equal a missing default name
        // and be marked as default.
        device.isDefault = !server->defaultSourceName.isEmpty() && source.name == server->defaultSourceName;
        device.uid = source.name.isEmpty() ? QString::number(source.index) : QString::fromUtf8(source.name);
        device.transport = transportOf(source);
        device.isMuted = source.isMuted;
        // Software volume above 100 % amplifies; the scalar tops out at full scale.
        device.inputVolume = std::clamp(source.volume, 0.0f, 1.0f);
        devices.append(device);
    }
    return devices;
}

std::unique_ptr<AudioCaptureStream> PulseAudioCaptureBackend::open(const AudioInputDevice& device)
{
    // The lookup goes by name because a microphone that is unplugged and reconnected comes back
    // under a new index.
    const QByteArray name = device.uid.toUtf8();
    const std::optional<PulseSourceList> server = PulseSourceList::read(m_answerTimeout);
    if (!server)
        return nullptr;
    const auto source = std::find_if(server->sources.cbegin(), server->sources.cend(),
                                     [&](const PulseSourceList::Source& s) { return s.name == name && !s.isMonitor; });
    if (source == server->sources.cend())
        return nullptr;
    return std::make_unique<PulseAudioCaptureStream>(*source, m_answerTimeout);
}

quint32 PulseAudioCaptureBackend::transportOf(const PulseSourceList::Source& source)
{
    if (source.isMonitor || !source.isHardware)
        return AudioInputDevice::fourCharCode("virt");
    // The bus is tested before the form factor, so an internal microphone attached over USB yields
    // 'usb ', not 'bltn'.
    if (source.bus == "usb")
        return AudioInputDevice::fourCharCode("usb ");
    if (source.formFactor == "internal" || source.bus == "pci")
        return AudioInputDevice::fourCharCode("bltn");
    return 0;
}
