#pragma once

#include "domain/library/SystemRoleDocument.h"
#include "domain/library/TextRange.h"

#include <QList>
#include <QString>

#include <optional>

// What the materials page's reader shows: the selected document's id, the copy of it taken when it was opened,
// and the selection inside the reader.
struct MaterialsSelection
{
    std::optional<QString> selected;
    std::optional<SystemRoleDocument> openedDocument;
    TextRange range;

    // Opens `document` (nothing: none) at the start of its text.
    static MaterialsSelection select(const std::optional<SystemRoleDocument>& document);

    // After the list may have changed: a selected document still listed stays open, as the copy shown unless
    // `refresh` takes the listed one and starts it afresh; otherwise the first document opens, or none.
    static MaterialsSelection reconciled(const MaterialsSelection& current, const QList<SystemRoleDocument>& documents,
                                         bool refresh);

    friend bool operator==(const MaterialsSelection&, const MaterialsSelection&) = default;
};
