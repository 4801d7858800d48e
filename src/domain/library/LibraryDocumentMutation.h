#pragma once

#include "domain/library/LibraryJSON.h"

#include <QString>

#include <optional>

// The editor's operations on one role document. The result is stored through LibraryState::set, which checks it.
namespace LibraryDocumentMutation {

// `action` is "backup" (keep one copy of the document in its "backup" member), "template" (back up, then take
// "content" and "scenes" from `templateDocument`), "restore" (the backup's members, keeping the backup) or
// "deleteBackup". Gives an object; throws LibraryFailure::invalid for a template action without a template, a
// restore without a backup and any other action.
LibraryJSON apply(const QString& action, const LibraryJSON& document,
                  const std::optional<LibraryJSON>& templateDocument = std::nullopt);

} // namespace LibraryDocumentMutation
