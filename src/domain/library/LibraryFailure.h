#pragma once

#include "domain/core/AppError.h"

#include <QString>

// The account library's error.
class LibraryFailure : public AppError
{
public:
    enum class Kind { accountChanged, cache };

    // The account or library generation a call was started for is no longer current.
    static LibraryFailure accountChanged();
    // The encrypted cache cannot be used; carries its text.
    static LibraryFailure cache(QString message);

    Kind kind() const { return m_kind; }
    QString description() const override;

private:
    LibraryFailure(Kind kind, QString message);

    Kind m_kind;
    QString m_message;
};
