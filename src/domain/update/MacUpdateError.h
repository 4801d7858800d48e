#pragma once

#include "domain/core/AppError.h"

#include <QString>

// Why an update could not be staged or handed to the installer helper.
class MacUpdateError : public AppError
{
public:
    enum class Kind { stageFailed, invalidFeed, downloadFailed, checksumMismatch, installHelperMissing };

    // The helper could not be started; carries the reason shown after the fixed prefix.
    static MacUpdateError stageFailed(QString reason);
    // The feed, or the release it was made from, breaks a rule of what may be staged.
    static MacUpdateError invalidFeed();
    // The package's reply is not a success.
    static MacUpdateError downloadFailed();
    // The package on disk has the wrong size or digest.
    static MacUpdateError checksumMismatch();
    static MacUpdateError installHelperMissing();

    Kind kind() const { return m_kind; }
    // The reason a `stageFailed` error was made with.
    const QString& reason() const { return m_reason; }
    QString description() const override;

private:
    MacUpdateError(Kind kind, QString reason);

    Kind m_kind;
    QString m_reason;
};
