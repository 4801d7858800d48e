#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/CorrectionEntry.h"

#include <QList>
#include <QString>

// The user's own correction rules applied to recognised text.
namespace UserCorrections {

// Each rule in list order replaces every occurrence of its heard text, working on the result of the rules before it.
// Heard texts are literal text matched on whole characters, case-sensitively, canonically equivalent characters
// being equal, as the role's rules match: a rule never changes part of an accented letter or of a surrogate pair.
// Rules with an empty heard text or whose replacement equals it are skipped.
// Since a rule can match what the rules before it wrote, a few rules can double the text again and again; the rules
// stop before the first one whose result would pass lengthBound() of the text given, and the text as it stood then
// is the result. Throws CancellationError soon after `cancellation` is cancelled.
QString apply(QString text, const QList<CorrectionEntry>& corrections,
              const CancellationToken& cancellation = CancellationToken());

// How long the dictated text may grow through the corrections and the role's rules, in UTF-16 code units: 64 times
// its length, and never less than 1 Mi code units.
qsizetype lengthBound(qsizetype length);

} // namespace UserCorrections
