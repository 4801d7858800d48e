#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The transcript as the service's events build it up.
class RealtimeTranscript
{
public:
    // Applies one event (a JSON object with "type" and optional "text" and "message").
    // Throws DecodingError for bytes that are not such an object, APIError::invalidData
    // for an "error" event and for a final event without text.
    void receive(const QByteArray& event);

    // The latest transcript; empty at first.
    const QString& text() const { return m_text; }
    // Present once a final event was accepted; later events change nothing.
    const std::optional<QString>& finalText() const { return m_finalText; }

private:
    QString m_text;
    std::optional<QString> m_finalText;
};
