#pragma once

#include "domain/core/AppError.h"

#include <QString>

// A helper executable could not be started (missing, not executable); the reason is the system's.
class HelperLaunchError : public AppError
{
public:
    HelperLaunchError(QString path, QString reason);

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }
    QString description() const override;

private:
    QString m_path;
    QString m_reason;
};
