#pragma once

#include "domain/library/LibraryJSON.h"

#include <QString>
#include <QUuid>

// Proves which stored version an edit was based on: a save, rename, delete, template or backup operation
// goes through only while the library has the same owner and generation and still stores `value`.
struct LibraryEditTicket
{
    QString owner;
    QUuid epoch;
    QString key;
    LibraryJSON value;

    friend bool operator==(const LibraryEditTicket&, const LibraryEditTicket&) = default;
};
