#pragma once

#include <QObject>

// One streaming recognition session. Main thread, except its audio sink.
class RealtimeTranscription : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(RealtimeTranscription)
public:
    explicit RealtimeTranscription(QObject* parent = nullptr);

    void cancel();
};
