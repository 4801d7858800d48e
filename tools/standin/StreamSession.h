#pragma once

#include "StreamRecord.h"
#include "StreamScript.h"

#include <QObject>
#include <QWebSocket>

#include <memory>

// The service side of one recognition WebSocket: checks the start message, collects the audio, answers
// with partial events and ends as its script says. Deletes itself when the socket closes.
class StreamSession : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(StreamSession)

public:
    StreamSession(std::unique_ptr<QWebSocket> socket, StreamScript script, QString transcript,
                  std::shared_ptr<StreamRecord> record, QObject* parent);
    ~StreamSession() override;

Q_SIGNALS:
    void closed();

private:
    void onText(const QString& message);
    void onBinary(const QByteArray& frame);
    void onDisconnected();
    void refuse(const QString& why);
    void scheduleEnding();
    void end();
    void sendEvent(const QByteArray& event);

    std::unique_ptr<QWebSocket> m_socket;
    StreamScript m_script;
    QString m_transcript;
    std::shared_ptr<StreamRecord> m_record;
    qint64 m_audioBytes = 0;
    int m_defaultPartials = 0;
    bool m_endingScheduled = false;
};
