#pragma once

#include "domain/library/LibraryResourceFolder.h"

#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>

// The seed resources of the application's resource bundle, for the whole process: the members of
// LibraryResourceFolder over one shared folder. The application names the bundle's resource folder once at start,
// before first use; until then there are no seeds, and templates are the built-in ones.
class LibraryResources
{
public:
    LibraryResources() = delete;

    // Replaces the process's resource folder (empty: none).
    static void setShared(const QString& folder);
    static std::shared_ptr<const LibraryResourceFolder> shared();

    static std::optional<QJsonValue> manifest() { return shared()->manifest(); }
    static std::optional<QString> read(const QString& base, const QString& document)
    {
        return shared()->read(base, document);
    }
    static QJsonValue templateFor(const QString& base, const QString& document)
    {
        return shared()->templateFor(base, document);
    }
};
