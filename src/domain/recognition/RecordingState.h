#pragma once

#include <QString>

// The state of the dictation pipeline. `success` carries the recognised text, `failure` the
// user-facing message; the other cases carry nothing.
class RecordingState
{
public:
    enum class Kind {
        success,
        failure,
        idle,
        requestingPermission,
        recording,
        recognizing,
        generatingReply,
        cancelled
    };

    RecordingState() = default;
    static RecordingState success(const QString& text) { return RecordingState(Kind::success, text); }
    static RecordingState failure(const QString& message) { return RecordingState(Kind::failure, message); }
    static RecordingState idle() { return RecordingState(Kind::idle); }
    static RecordingState requestingPermission() { return RecordingState(Kind::requestingPermission); }
    static RecordingState recording() { return RecordingState(Kind::recording); }
    static RecordingState recognizing() { return RecordingState(Kind::recognizing); }
    static RecordingState generatingReply() { return RecordingState(Kind::generatingReply); }
    static RecordingState cancelled() { return RecordingState(Kind::cancelled); }

    Kind kind() const { return m_kind; }
    // The text of `success` or the message of `failure`; empty for the other cases.
    const QString& text() const { return m_text; }

    // requestingPermission, recording, recognizing and generatingReply; nothing records otherwise.
    bool isBusy() const;

    friend bool operator==(const RecordingState& a, const RecordingState& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text;
    }

private:
    explicit RecordingState(Kind kind, const QString& text = {}) : m_kind(kind), m_text(text) {}

    Kind m_kind = Kind::idle;
    QString m_text;
};
