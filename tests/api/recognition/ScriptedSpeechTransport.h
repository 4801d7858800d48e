#pragma once

#include "api/core/AsyncWakeup.h"
#include "api/recognition/RealtimeSpeechError.h"
#include "api/recognition/RealtimeSpeechTransport.h"
#include "api/core/TransportError.h"

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

// The service side of a streaming session, scripted by the test. The session owns the transport;
// the test keeps the script, which outlives it. Main thread.
class SpeechScript
{
public:
    // What the transport saw.
    QList<RealtimeSpeechMessage> sent;
    int closeCalls = 0;
    bool closed = false;

    // The next receive() returns these, in order; a RealtimeSpeechError entry fails it instead.
    std::deque<std::variant<RealtimeSpeechMessage, RealtimeSpeechError>> incoming;
    // Pushed to `incoming` when the end message has been sent.
    QList<QByteArray> eventsAfterEnd;
    // The send with this index (0 = the start message) fails.
    std::optional<int> failSendAt;
    // Binary sends wait while this is true, like a socket whose peer reads nothing.
    bool holdAudio = false;
    int heldSends = 0;
    int sendCalls = 0;
    // The service closed the connection: every later send and receive fails.
    bool serverClosed = false;

    void push(const QByteArray& event)
    {
        incoming.emplace_back(RealtimeSpeechMessage(QString::fromUtf8(event)));
        changedLater();
    }
    void pushBinary(const QByteArray& event)
    {
        incoming.emplace_back(RealtimeSpeechMessage(event));
        changedLater();
    }
    void closeFromServer()
    {
        serverClosed = true;
        changedLater();
    }
    void releaseAudio()
    {
        holdAudio = false;
        changedLater();
    }

    QStringList sentTexts() const
    {
        QStringList texts;
        for (const RealtimeSpeechMessage& message : sent)
            if (const auto* text = std::get_if<QString>(&message))
                texts.append(*text);
        return texts;
    }
    QList<QByteArray> sentAudio() const
    {
        QList<QByteArray> audio;
        for (const RealtimeSpeechMessage& message : sent)
            if (const auto* data = std::get_if<QByteArray>(&message))
                audio.append(*data);
        return audio;
    }
    bool endSent() const { return sentTexts().contains(QStringLiteral("{\"type\":\"end\"}")); }

    static RealtimeSpeechError closedError()
    {
        return RealtimeSpeechError(QStringLiteral("QWebSocketProtocol"), 1000, 101, QStringLiteral("closed"));
    }

    // Like the real socket, wake-ups come on a later turn of the event loop.
    void changedLater() { changes.wakeAll(); }

    AsyncWakeup changes;
};

class ScriptedSpeechTransport : public RealtimeSpeechTransport
{
public:
    explicit ScriptedSpeechTransport(std::shared_ptr<SpeechScript> script) : m_script(std::move(script)) {}

    QCoro::Task<> send(RealtimeSpeechMessage message) override
    {
        const std::shared_ptr<SpeechScript> script = m_script;
        const int index = script->sendCalls++;
        if (std::holds_alternative<QByteArray>(message)) {
            ++script->heldSends;
            while (script->holdAudio && !script->closed && !script->serverClosed)
                co_await script->changes.wait();
            --script->heldSends;
        }
        if (script->closed)
            throw TransportError(TransportError::Kind::cancelled);
        if (script->serverClosed || script->failSendAt == index)
            throw SpeechScript::closedError();
        const bool isEnd = std::holds_alternative<QString>(message) &&
                           std::get<QString>(message) == QStringLiteral("{\"type\":\"end\"}");
        script->sent.append(std::move(message));
        if (isEnd)
            for (const QByteArray& event : script->eventsAfterEnd)
                script->push(event);
    }

    QCoro::Task<RealtimeSpeechMessage> receive() override
    {
        const std::shared_ptr<SpeechScript> script = m_script;
        for (;;) {
            if (script->closed)
                throw TransportError(TransportError::Kind::cancelled);
            if (!script->incoming.empty()) {
                auto next = std::move(script->incoming.front());
                script->incoming.pop_front();
                if (auto* error = std::get_if<RealtimeSpeechError>(&next))
                    throw *error;
                co_return std::get<RealtimeSpeechMessage>(std::move(next));
            }
            if (script->serverClosed)
                throw SpeechScript::closedError();
            co_await script->changes.wait();
        }
    }

    void close() override
    {
        ++m_script->closeCalls;
        m_script->closed = true;
        m_script->changedLater();
    }

private:
    std::shared_ptr<SpeechScript> m_script;
};
