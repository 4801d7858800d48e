/*
 * Holds a status as a kind with the payload that kind needs, a text or a cached test result. The
 * constructor is private, so new values come from the named factories, which leave an unused
 * payload empty; equality therefore depends on nothing but the kind and its own payload.
 */
#pragma once

#include <QString>

#include <optional>

// The status of the online speech recognition as shown to the user.
class OnlineASRHealth
{
public:
    // A new kind also needs a case in message(), which otherwise returns an empty string.
    enum class Kind {
        recognitionFailed,
        detectionUnavailable,
        cached,
        checking,
        connected,
        recognitionSucceeded,
        unavailable
    };

    static OnlineASRHealth recognitionFailed(const QString& text) { return {Kind::recognitionFailed, text, {}}; }
    static OnlineASRHealth detectionUnavailable(const QString& text) { return {Kind::detectionUnavailable, text, {}}; }
    static OnlineASRHealth cached(std::optional<bool> lastTestSucceeded)
    {
        return {Kind::cached, {}, lastTestSucceeded};
    }
    static OnlineASRHealth checking() { return {Kind::checking, {}, {}}; }
    static OnlineASRHealth connected() { return {Kind::connected, {}, {}}; }
    static OnlineASRHealth recognitionSucceeded() { return {Kind::recognitionSucceeded, {}, {}}; }
    static OnlineASRHealth unavailable() { return {Kind::unavailable, {}, {}}; }

    Kind kind() const { return m_kind; }
    QString message() const;

    friend bool operator==(const OnlineASRHealth&, const OnlineASRHealth&) = default;

private:
    OnlineASRHealth(Kind kind, const QString& text, std::optional<bool> cachedResult)
        : m_kind(kind), m_text(text), m_cachedResult(cachedResult)
    {}

    Kind m_kind;
    QString m_text;
    // Empty for a cached status without a result as well as for the other kinds, so it means
    // nothing without m_kind.
    std::optional<bool> m_cachedResult;
};
