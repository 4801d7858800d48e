#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QString>

#include <limits>
#include <optional>

// The active role's replacement rules applied to dictated text.
namespace RoleWordReplacements {

// One pass from the start: at each character the longest rule whose heard text starts there is replaced (equal
// lengths: the smaller identifier first); replaced text is not scanned again. Heard texts are literal text matched
// on whole characters, case-sensitively, canonically equivalent characters being equal. Rules with an empty heard
// text or whose replacement equals it are ignored.
QString apply(const QString& text, const QList<CorrectionEntry>& entries);

// apply(), or nothing once the result would pass `limit` UTF-16 code units; the result is given up before it is
// built that far. Throws CancellationError soon after `cancellation` is cancelled.
std::optional<QString> applyWithin(const QString& text, const QList<CorrectionEntry>& entries, qsizetype limit,
                                   const CancellationToken& cancellation = CancellationToken());

} // namespace RoleWordReplacements
