#pragma once

#include "domain/ai/ChatContextSnapshot.h"
#include "domain/ai/DoverevidRequest.h"
#include "domain/core/Cancellation.h"

#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

// One AI reply run for one recording: the chat window is captured in the background from the moment
// the session is made, while the user still speaks; generate() then waits for that one picture, builds
// the request and sends it. A second generate() reuses the same picture. Once cancelled, a session only
// ever ends in a cancellation. Main thread.
class DoverevidSession
{
public:
    // Takes the chat window's picture; throws DoverevidError, or CancellationError once cancelled.
    using Capture = std::function<QCoro::Task<ChatContextSnapshot>(CancellationToken)>;
    // Sends a finished request and gives the reply text.
    using Send = std::function<QCoro::Task<QString>(DoverevidRequest, CancellationToken)>;

    // The instruction is cut to this many characters (after trimming).
    static constexpr qsizetype maximumInstructionCharacters = 2400;

    // Starts the capture on a later turn of the event loop.
    DoverevidSession(QString userID, DoverevidRequest::RoleContext role, Capture capture);
    ~DoverevidSession();
    DoverevidSession(const DoverevidSession&) = delete;
    DoverevidSession& operator=(const DoverevidSession&) = delete;

    // A new random UUID as 32 upper-case hexadecimal digits, sent as the request's identifier.
    const QString& requestID() const { return m_requestID; }
    // The account the session was made for.
    const QString& userID() const { return m_userID; }
    const DoverevidRequest::RoleContext& role() const { return m_role; }
    bool isCancelled() const { return m_cancelled; }

    // The reply to `instruction`. Throws the capture's error, DoverevidError::invalidImage for an empty
    // picture, the send function's error, or CancellationError when the session or `cancellation` is
    // cancelled before the request goes or before the reply is handed back (a late reply is dropped).
    // `cancellation` cancelled while the picture is awaited cancels the capture too.
    QCoro::Task<QString> generate(QString instruction, Send send, CancellationToken cancellation = {});
    // Stops the capture; every generate() from now on ends in a cancellation.
    void cancel();

private:
    class Context;

    void checkCancelled(const CancellationToken& cancellation) const;

    QString m_requestID;
    QString m_userID;
    DoverevidRequest::RoleContext m_role;
    // Shared with the capture, which may outlive the session.
    std::shared_ptr<Context> m_context;
    bool m_cancelled = false;
};
