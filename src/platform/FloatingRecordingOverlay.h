#pragma once

#include <QObject>

// The small floating panel that shows a recording in progress over every application.
// Main thread.
class FloatingRecordingOverlay : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FloatingRecordingOverlay)
public:
    explicit FloatingRecordingOverlay(QObject* parent = nullptr);
};
