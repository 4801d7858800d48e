/*
 * Puts recording states on screen in one reusable panel. The show methods build a mode and go
 * through show(), which renews the presentation id, fills and places the panel and presents it.
 * That id is the state shared with the delayed hide, which compares it with the one it was given
 * to learn whether it is still wanted.
 */
#include "ui/overlay/FloatingRecordingOverlay.h"

#include "domain/core/Logging.h"
#include "ui/overlay/RecordingOverlayPanel.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

using namespace std::chrono_literals;

namespace {
// How long a failure stays on screen unless something else is shown first.
constexpr std::chrono::milliseconds failureHideDelay = 7s;
} // namespace

FloatingRecordingOverlay::FloatingRecordingOverlay(Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock), m_presentationID(QUuid::createUuid())
{}

// Defined here, where RecordingOverlayPanel is a complete type, as the unique_ptr needs to delete
// it.
FloatingRecordingOverlay::~FloatingRecordingOverlay() = default;

void FloatingRecordingOverlay::showStarting(const AudioRecorder* recorder)
{
    show(recorder, RecordingOverlayContent::Mode::starting());
    logEvent(lcVoiceStartup, EventLine("overlay.starting.shown"));
}

void FloatingRecordingOverlay::showRecording(const AudioRecorder* recorder)
{
    show(recorder, RecordingOverlayContent::Mode::recording());
}

void FloatingRecordingOverlay::showProcessing(const AudioRecorder* recorder, const QString& message)
{
    show(recorder, RecordingOverlayContent::Mode::processing(message));
}

// show() must come first: it renews m_presentationID, and the delayed hide has to carry the new
// id.
void FloatingRecordingOverlay::showFailure(const AudioRecorder* recorder, const QString& message)
{
    show(recorder, RecordingOverlayContent::Mode::failure(message));
    hideLater(failureHideDelay, m_presentationID);
}

// Renews the id even when there is no panel yet, so any waiting hide no longer matches.
void FloatingRecordingOverlay::hide()
{
    m_presentationID = QUuid::createUuid();
    if (m_panel)
        m_panel->hide();
}

bool FloatingRecordingOverlay::isVisible() const
{
    return m_panel && m_panel->isVisible();
}

const RecordingOverlayContent* FloatingRecordingOverlay::content() const
{
    return m_panel ? m_panel->content() : nullptr;
}

void FloatingRecordingOverlay::show(const AudioRecorder* recorder, const RecordingOverlayContent::Mode& mode)
{
    m_presentationID = QUuid::createUuid();
    if (!m_panel)
        m_panel = std::make_unique<RecordingOverlayPanel>();
    // The size is set before position(), which centres the panel by its current size; presenting
    // comes last, so the panel appears filled and in place.
    m_panel->resize(RecordingOverlayContent::size);
    m_panel->setContent(RecordingOverlayContent(recorder, mode));
    position(*m_panel);
    m_panel->present();
}

void FloatingRecordingOverlay::hideLater(std::chrono::milliseconds after, const QUuid& presentationID)
{
    // Never cancelled: a later show or hide replaces the presentation, which makes this one stale.
    // The overlay as context drops the wait should the overlay go first.
    m_clock.singleShot(after, this, [this, presentationID] {
        // If a failure is followed by a recording 3 s later, the ids differ when the 7 s are over,
        // and the recording stays on screen.
        if (m_presentationID == presentationID && m_panel)
            m_panel->hide();
    });
}

void FloatingRecordingOverlay::position(RecordingOverlayPanel& panel)
{
    // Without any screen the panel stays where it was.
    if (const QScreen* screen = screenAt(QCursor::pos()))
        panel.move(panelOrigin(screen->availableGeometry(), panel.size()));
}

// For a usable area of 1920 × 1040 at (0, 0) and a panel of 300 × 60, x is (1920 − 300) / 2 = 810
// and y is 1040 − 52 − 60 = 928. It adds the height to y() because QRect::bottom() is one less
// than that sum.
QPoint FloatingRecordingOverlay::panelOrigin(const QRect& visibleFrame, const QSize& panelSize)
{
    return QPoint(visibleFrame.x() + (visibleFrame.width() - panelSize.width()) / 2,
                  visibleFrame.y() + visibleFrame.height() - bottomMargin - panelSize.height());
}

// Tests the full geometry, not the usable area, so a pointer over a taskbar still finds its
// screen.
QScreen* FloatingRecordingOverlay::screenAt(const QPoint& pointer)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        if (screen->geometry().contains(pointer))
            return screen;
    }
    return QGuiApplication::primaryScreen();
}
