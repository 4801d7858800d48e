/*
 * Works out which document is open, as plain values: each function returns a whole selection and
 * leaves its arguments alone.
 */
#include "ui/pages/materials/MaterialsSelection.h"

#include <algorithm>

MaterialsSelection MaterialsSelection::select(const std::optional<SystemRoleDocument>& document)
{
    return {document ? std::optional(document->id) : std::nullopt, document, TextRange{}};
}

MaterialsSelection MaterialsSelection::reconciled(const MaterialsSelection& current,
                                                  const QList<SystemRoleDocument>& documents, bool refresh)
{
    if (current.selected) {
        // Documents are matched by id, so one whose text has changed still counts as the same.
        const auto listed = std::find_if(documents.cbegin(), documents.cend(),
                                         [&](const SystemRoleDocument& d) { return d.id == *current.selected; });
        if (listed != documents.cend())
            return refresh ? select(*listed) : current;
    }
    // Reached when nothing was selected or the selected id has left the list.
    return select(documents.isEmpty() ? std::nullopt : std::optional(documents.constFirst()));
}
