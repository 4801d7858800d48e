#pragma once

#include <QString>

// The encrypted per-account library files. Creates nothing and runs nothing when made.
class AccountLibraryCache
{
public:
    explicit AccountLibraryCache(const QString& root);

    const QString& root() const { return m_root; }

private:
    QString m_root;
};
