#pragma once

#include <QString>
#include <QStringList>

// The desktop's own programs (its settings, its mixers): found by name, started apart from the application.
class ProgramLauncher
{
public:
    virtual ~ProgramLauncher() = default;
    // The program's path when it is installed, else empty.
    virtual QString find(const QString& name) const = 0;
    // Starts `program` with `arguments`, never through a shell; false when it could not start.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};
