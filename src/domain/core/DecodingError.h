#pragma once

#include "domain/core/AppError.h"

#include <QString>
#include <QStringView>

// A JSON value that does not have the form a record requires. Callers fall back to defaults and
// never show it, so the text is a short English technical reason, prefixed with where it happened
// ("hotkey.keyCode: expected an integer, got a string").
class DecodingError : public AppError
{
public:
    explicit DecodingError(QString reason);

    QString description() const override;
    const QString& reason() const { return m_reason; }
    // Key path from the outermost value decoded, e.g. "recentResults[3].mode"; empty at the top.
    const QString& path() const { return m_path; }

    // The same error as seen from the enclosing value: `context` is a key or an index such as "[3]".
    DecodingError inContext(QStringView context) const;

private:
    QString m_reason;
    QString m_path;
};
