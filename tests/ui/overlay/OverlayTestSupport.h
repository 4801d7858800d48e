/*
 * Gives the overlay tests a recorder that stays idle and readable failure messages. The recorder
 * is built on a backend without devices, and GoogleTest finds the printers by argument-dependent
 * lookup when a comparison of modes or colours fails.
 */
#pragma once

#include "platform/audio/AudioCaptureBackend.h"
#include "platform/audio/AudioRecorder.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "ui/overlay/RecordingOverlayContent.h"

#include "support/ManualClock.h"

#include <QColor>

#include <memory>
#include <ostream>

// A recorder with no input devices: its live values are set by the test. It never captures, so
// its clock never has a timer.
inline std::unique_ptr<AudioRecorder> makeIdleRecorder()
{
    // Static, so it is still there for as long as a returned recorder may use it; calls share it.
    static ManualClock clock;
    class NoDevices : public AudioCaptureBackend
    {
    public:
        QList<AudioInputDevice> listDevices() override { return {}; }
        std::unique_ptr<AudioCaptureStream> open(const AudioInputDevice&) override { return nullptr; }
    };
    return std::make_unique<AudioRecorder>(std::make_unique<NoDevices>(),
                                           std::make_unique<GrantedMicrophoneAuthorization>(), clock);
}

inline void PrintTo(const RecordingOverlayContent::Mode& mode, std::ostream* os)
{
    // Indexed by the value of kind(), so the order here must follow that enumeration.
    static const char* const names[] = {"processing", "failure", "starting", "recording"};
    *os << names[int(mode.kind())];
    if (!mode.text().isEmpty())
        *os << "(\"" << mode.text().toStdString() << "\")";
}

// HexArgb keeps the opacity visible: white at 0.6 prints as #99ffffff.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& color, std::ostream* os)
{
    *os << color.name(QColor::HexArgb).toStdString();
}
QT_END_NAMESPACE
