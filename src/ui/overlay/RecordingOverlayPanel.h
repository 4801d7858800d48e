#pragma once

#include "ui/overlay/RecordingOverlayContent.h"

#include <QList>
#include <QMetaObject>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

// The overlay's window: a small dark capsule that floats above ordinary windows on every desktop,
// never takes the keyboard focus and lets every mouse click through to the window below. It draws
// one RecordingOverlayContent and redraws whenever the recorder's values change. Main thread.
class RecordingOverlayPanel : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RecordingOverlayPanel)
public:
    RecordingOverlayPanel();
    ~RecordingOverlayPanel() override;

    // Replaces what is drawn; the previous content's recorder is no longer followed.
    void setContent(const RecordingOverlayContent& content);
    const RecordingOverlayContent* content() const { return m_content ? &*m_content : nullptr; }

    // Shows the panel in front of other windows without activating it (or this application).
    void present();

    // The level meter's level as currently drawn (it follows the recorder with a short ease-out).
    float displayedLevel() const { return m_displayedLevel; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void followLevel();
    void updateSpinner();

    std::optional<RecordingOverlayContent> m_content;
    QList<QMetaObject::Connection> m_recorderConnections;
    float m_displayedLevel = 0;
    QVariantAnimation m_levelAnimation;
    QTimer m_spinnerTimer;
    int m_spinnerPhase = 0;
};
