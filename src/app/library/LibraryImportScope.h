#pragma once

#include "domain/library/LibraryEditTicket.h"

#include <QString>

// What a document import was started for: the text it reads goes in only while all of this still holds.
struct LibraryImportScope
{
    LibraryEditTicket ticket;
    // The model's edit count when the import began.
    qint64 serial = 0;
    QString mode;
    QString navigation;

    friend bool operator==(const LibraryImportScope&, const LibraryImportScope&) = default;
};
