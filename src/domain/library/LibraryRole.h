#pragma once

#include <QString>

// One role of the account as the "roles" index lists it.
struct LibraryRole
{
    QString id;
    QString name;
    // The built-in role whose system content the role uses, or "none".
    QString baseId;
    // Position in the role list, ascending.
    int order = 0;

    friend bool operator==(const LibraryRole&, const LibraryRole&) = default;
};
