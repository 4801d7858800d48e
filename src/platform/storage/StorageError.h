#pragma once

#include "domain/core/AppError.h"

#include <QString>

// A file-system operation on the application's own files failed: what was attempted, on which
// path, and the system's reason.
class StorageError : public AppError
{
public:
    StorageError(QString action, QString path, QString reason);

    QString description() const override;

    const QString& path() const { return m_path; }
    const QString& reason() const { return m_reason; }

private:
    QString m_action;
    QString m_path;
    QString m_reason;
};
