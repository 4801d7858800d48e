#pragma once

#include "domain/core/AppError.h"

// A failure reported by the audio system or the audio file library, with its own text.
class AudioSystemError : public AppError
{
public:
    explicit AudioSystemError(const QString& text) : m_text(text) {}
    QString description() const override { return m_text; }

private:
    QString m_text;
};
