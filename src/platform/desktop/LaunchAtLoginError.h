#pragma once

#include "domain/core/AppError.h"

#include <QString>

// The login item could not be changed; the description is the system's reason.
class LaunchAtLoginError : public AppError
{
public:
    explicit LaunchAtLoginError(QString reason);

    QString description() const override { return m_reason; }

private:
    QString m_reason;
};
