/*
 * Carries a code for the reason and leaves the wording to description(), so callers can compare
 * codes while handlers catch it as an AppError and show its text.
 */
#pragma once

#include "domain/core/AppError.h"

// Why a capture could not start or could not go on.
class AudioRecorderError : public AppError
{
public:
    enum class Code {
        cannotStart,
        noInputDevice,
        cannotSelectInput,
        cannotConvert,
        permissionRequired,
        alreadyRecording,
        noAudioFrames
    };

    explicit AudioRecorderError(Code code) : m_code(code) {}

    Code code() const { return m_code; }
    QString description() const override;

    friend bool operator==(const AudioRecorderError& a, const AudioRecorderError& b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};
