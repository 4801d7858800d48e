#pragma once

#include <QString>

#include <exception>

// Base of the system's error types. Each is thrown as an exception (also through co_await) and
// carries the user-facing text as its description.
class AppError : public std::exception
{
public:
    virtual QString description() const = 0;

    const char* what() const noexcept override
    {
        m_what = description().toUtf8();
        return m_what.constData();
    }

private:
    mutable QByteArray m_what;
};

// The user-facing text of any error: a system error's description, otherwise what the error says
// of itself.
inline QString describeError(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error))
        return appError->description();
    return QString::fromUtf8(error.what());
}
