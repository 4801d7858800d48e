#pragma once

#include "platform/desktop/ProgramLauncher.h"

// Programs on PATH, started detached: they outlive the application and never hold its event loop.
class DetachedProgramLauncher : public ProgramLauncher
{
public:
    QString find(const QString& name) const override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
};
