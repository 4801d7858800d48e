#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// How the stand-in answers one recognition WebSocket, from the handshake to the close.
struct StreamScript
{
    enum class Handshake {
        Accept,
        // Answer the upgrade with refusalStatus instead of switching protocols.
        Refuse,
    };
    enum class Ending {
        // A final event carrying finalText.
        Final,
        // An error event; "message" is errorMessage, left out when that is null.
        Error,
        // Close the socket with closeCode and closeReason.
        Close,
        // Send nothing more and keep the socket open.
        Silent,
    };
    enum class EndingAt {
        // After the client's end message.
        End,
        // Right after the start message was accepted (events of eventsAfterStart go first).
        Start,
    };

    Handshake handshake = Handshake::Accept;
    int refusalStatus = 401;
    // Text frames sent as they are right after the start message was accepted.
    QList<QByteArray> eventsAfterStart;
    // One partial event per audio frame received, in order, while they last; when null, partials
    // grow from the transcript every half second of audio.
    std::optional<QStringList> partials;
    Ending ending = Ending::Final;
    EndingAt endingAt = EndingAt::End;
    // The final event's text; the server's transcript when null.
    QString finalText;
    QString errorMessage;
    int closeCode = 1011;
    QString closeReason;
    int endingDelayMs = 0;
};
