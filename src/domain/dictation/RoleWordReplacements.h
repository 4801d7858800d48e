#pragma once

#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QString>

// The active role's replacement rules applied to dictated text.
namespace RoleWordReplacements {

// One pass from the start: at each character the longest rule whose heard text starts there is replaced (equal
// lengths: the smaller identifier first); replaced text is not scanned again. Heard texts are literal text matched
// on whole characters, case-sensitively, canonically equivalent characters being equal. Rules with an empty heard
// text or whose replacement equals it are ignored.
QString apply(const QString& text, const QList<CorrectionEntry>& entries);

} // namespace RoleWordReplacements
