#pragma once

#include "domain/core/AppError.h"

#include <QString>

// A file the user picked for an import was refused before anything was taken from it. The description names the
// file by its name alone; the page shows it after "导入失败：".
class ImportFileError : public AppError
{
public:
    enum class Reason {
        // Gone, not a regular file (a folder, a FIFO, a device), or not readable.
        unreadable,
        notUtf8,
        tooLarge,
    };

    ImportFileError(Reason reason, QString fileName);

    QString description() const override;

    Reason reason() const { return m_reason; }
    const QString& fileName() const { return m_fileName; }

private:
    Reason m_reason;
    QString m_fileName;
};
