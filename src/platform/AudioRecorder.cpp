/*
 * Keeps the backend's device list and, apart from it, the selection as a bare id, which is matched
 * against the list when the device itself is wanted. The setters store the value and signal even
 * when it has not changed.
 */
#include "platform/AudioRecorder.h"

#include <algorithm>

AudioRecorder::AudioRecorder(std::unique_ptr<AudioCaptureBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend))
{
    // Nobody can be connected yet, so the signal from this first fill goes unheard.
    refreshInputDevices();
}

AudioRecorder::~AudioRecorder() = default;

std::optional<AudioInputDevice> AudioRecorder::selectedDevice() const
{
    if (!m_selectedInputDeviceID)
        return std::nullopt;
    const auto found = std::find_if(m_inputDevices.cbegin(), m_inputDevices.cend(),
                                    [this](const AudioInputDevice& d) { return d.id == *m_selectedInputDeviceID; });
    // refreshInputDevices() leaves the id alone: a selected device missing from the new list gives
    // none here, and is found again if a later list has its id.
    if (found == m_inputDevices.cend())
        return std::nullopt;
    return *found;
}

void AudioRecorder::refreshInputDevices()
{
    m_inputDevices = m_backend ? m_backend->listDevices() : QList<AudioInputDevice>{};
    Q_EMIT inputDevicesChanged();
}

void AudioRecorder::selectInputDevice(std::optional<quint32> id)
{
    if (m_isTesting)
        return;
    // No id passes this test and clears the selection; an unlisted one leaves the former selection
    // standing.
    if (id && std::none_of(m_inputDevices.cbegin(), m_inputDevices.cend(),
                           [&](const AudioInputDevice& d) { return d.id == *id; }))
        return;
    m_selectedInputDeviceID = id;
    Q_EMIT selectedInputDeviceIDChanged();
}

void AudioRecorder::selectInputDevice(const QString& uid)
{
    const auto found = std::find_if(m_inputDevices.cbegin(), m_inputDevices.cend(),
                                    [&](const AudioInputDevice& d) { return d.uid == uid; });
    // Unlike an unlisted id, an unlisted UID clears the selection.
    m_selectedInputDeviceID = found == m_inputDevices.cend() ? std::nullopt : std::optional<quint32>(found->id);
    Q_EMIT selectedInputDeviceIDChanged();
}

void AudioRecorder::setPermissionRevision(int revision)
{
    m_permissionRevision = revision;
    Q_EMIT permissionRevisionChanged();
}

void AudioRecorder::setLiveTranscript(const QString& text)
{
    m_liveTranscript = text;
    Q_EMIT liveTranscriptChanged();
}

void AudioRecorder::setLiveTranscriptStatus(const QString& text)
{
    m_liveTranscriptStatus = text;
    Q_EMIT liveTranscriptStatusChanged();
}

void AudioRecorder::cancel()
{
    // Signals only on the change from true to false, so a repeated call is silent.
    if (m_isTesting) {
        m_isTesting = false;
        Q_EMIT isTestingChanged();
    }
}
