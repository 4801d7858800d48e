#pragma once

#include "domain/core/AppError.h"

// Why a text could not be typed into the target application.
class TextInjectionError : public AppError
{
public:
    enum class Code { accessibilityRequired, clipboardWriteFailed, targetUnavailable, cannotPostEvent };

    explicit TextInjectionError(Code code) : m_code(code) {}

    Code code() const { return m_code; }
    QString description() const override;

    friend bool operator==(const TextInjectionError& a, const TextInjectionError& b) { return a.m_code == b.m_code; }

private:
    Code m_code;
};
