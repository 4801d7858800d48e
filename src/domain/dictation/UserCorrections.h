#pragma once

#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QString>

// The user's own correction rules applied to recognised text.
namespace UserCorrections {

// Each rule in list order replaces every occurrence of its heard text, working on the result of the rules before it.
// Heard texts are literal text matched on whole characters, case-sensitively, canonically equivalent characters
// being equal, as the role's rules match: a rule never changes part of an accented letter or of a surrogate pair.
// Rules with an empty heard text or whose replacement equals it are skipped.
QString apply(QString text, const QList<CorrectionEntry>& corrections);

} // namespace UserCorrections
