#pragma once

#include "domain/library/LibraryEditTicket.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryRemoteEntry.h"

#include <QString>
#include <QUuid>

#include <optional>

// The editor's open dialog: what it is about and the account, generation and role it was opened for, so that a
// confirmation after any of them changed is refused.
struct LibraryDialog
{
    // New for every dialog shown; the dialog layer's identity of it.
    QUuid id;
    // "create", "rename", "delete", "roles", "template", "backup" or "remote".
    QString kind;
    std::optional<QString> owner;
    QUuid epoch;
    QString role;
    // The document the dialog is about (rename, delete, template, backup, remote).
    std::optional<LibraryEditTicket> ticket;
    // "template": the official template document; "backup": the document's backup.
    std::optional<LibraryJSON> preview;
    // The document's "title" when it is a string, else empty.
    QString title;
    // "remote": the account's version that conflicts with the local change.
    std::optional<LibraryRemoteEntry> remote;

    friend bool operator==(const LibraryDialog&, const LibraryDialog&) = default;
};
