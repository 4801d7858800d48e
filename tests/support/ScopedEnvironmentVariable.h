/*
 * Reads the variable's old state before the constructor's body changes it, and puts it back in the
 * destructor, so scopes on the same variable must end in reverse order.
 */
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Sets (or, with nullopt, removes) an environment variable until the end of the scope.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const char* name, const std::optional<QByteArray>& value)
        : m_name(name), m_previous(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        apply(value);
    }
    ~ScopedEnvironmentVariable() { apply(m_previous); }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    void apply(const std::optional<QByteArray>& value) const
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

    // Not copied, so the name must outlive this object, as a string literal does.
    const char* m_name;
    // nullopt when the variable was unset, which is kept apart from set but empty.
    std::optional<QByteArray> m_previous;
};
