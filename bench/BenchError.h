#pragma once

#include "domain/core/AppError.h"

#include <QString>

#include <utility>

// A failure of the measuring tools themselves (no display, a program that can't start or never shows
// its window); the description says what went wrong in words a developer can act on.
class BenchError : public AppError
{
public:
    explicit BenchError(QString description) : m_description(std::move(description)) {}

    QString description() const override { return m_description; }

private:
    QString m_description;
};
