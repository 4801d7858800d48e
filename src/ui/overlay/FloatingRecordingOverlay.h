#pragma once

#include "app/dictation/RecordingOverlayPresenter.h"
#include "domain/core/Clock.h"
#include "ui/overlay/RecordingOverlayContent.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QUuid>

#include <chrono>
#include <memory>

class AudioRecorder;
class QScreen;
class RecordingOverlayPanel;

// The small floating panel that shows a recording in progress over every application, at the
// bottom centre of the screen under the pointer. The store drives it: one show or hide per change
// of its recording state. Each show and each immediate hide starts a new presentation; the delayed
// hide after a failure (7 s on the clock it is given) acts only while its presentation is still the
// current one. The panel is made at the first show and then reused for the life of the process.
// Main thread.
class FloatingRecordingOverlay : public QObject, public RecordingOverlayPresenter
{
    Q_OBJECT
    Q_DISABLE_COPY(FloatingRecordingOverlay)
public:
    // The panel's lower edge sits this far above the bottom of the screen's usable area.
    static constexpr int bottomMargin = 52;

    // `clock` must outlive the overlay.
    explicit FloatingRecordingOverlay(Clock& clock, QObject* parent = nullptr);
    ~FloatingRecordingOverlay() override;

    void showStarting(const AudioRecorder* recorder) override;
    void showRecording(const AudioRecorder* recorder) override;
    void showProcessing(const AudioRecorder* recorder, const QString& message) override;
    // Hidden again after the failure delay unless another show or hide comes first.
    void showFailure(const AudioRecorder* recorder, const QString& message) override;
    // Hides at once; a delayed hide still waiting becomes stale.
    void hide() override;

    bool isVisible() const;
    // What the latest show put in the panel; null before the first show.
    const RecordingOverlayContent* content() const;
    // Null before the first show.
    RecordingOverlayPanel* panel() const { return m_panel.get(); }
    const QUuid& presentationID() const { return m_presentationID; }

    // The panel's top-left corner on a screen whose usable area is `visibleFrame`: centred
    // horizontally, its lower edge `bottomMargin` above the bottom.
    static QPoint panelOrigin(const QRect& visibleFrame, const QSize& panelSize);
    // The first screen whose frame holds `pointer`, else the primary screen; null without any.
    static QScreen* screenAt(const QPoint& pointer);

private:
    void show(const AudioRecorder* recorder, const RecordingOverlayContent::Mode& mode);
    void hideLater(std::chrono::milliseconds after, const QUuid& presentationID);
    void position(RecordingOverlayPanel& panel);

    Clock& m_clock;
    std::unique_ptr<RecordingOverlayPanel> m_panel;
    QUuid m_presentationID;
};
