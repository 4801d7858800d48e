#pragma once

#include "ui/design/TWCard.h"

class AppStore;
class AudioRecorder;
class PermissionTile;

// The settings page's four permissions side by side, sharing the card's width: microphone, accessibility,
// input monitoring and screen recording, each with its state and what its buttons do. Main thread.
class PermissionsCard : public TWCard
{
    Q_OBJECT
    Q_DISABLE_COPY(PermissionsCard)
public:
    PermissionsCard(AppStore& store, AudioRecorder& recorder, QWidget* parent = nullptr);

private:
    void updateStates();

    AppStore& m_store;
    AudioRecorder& m_recorder;
    PermissionTile* m_microphone;
    PermissionTile* m_accessibility;
    PermissionTile* m_inputMonitoring;
    PermissionTile* m_screenRecording;
    // Read once: a session doesn't change its kind.
    bool m_wayland = false;
};
