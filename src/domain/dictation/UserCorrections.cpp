#include "domain/dictation/UserCorrections.h"

#include "domain/core/CancellationError.h"
#include "domain/core/TextCharacters.h"
#include "domain/dictation/RoleWordReplacements.h"

#include <algorithm>
#include <limits>

namespace UserCorrections {

qsizetype lengthBound(qsizetype length)
{
    // No dictation comes near a mebibyte, so a short one may grow that far (a word expanded to a long signature); a
    // long one may grow 64 times, far more than expanding its words makes of it. Beyond both lies only a chain of rules
    // feeding on each other, which would otherwise grow past what memory holds.
    constexpr qsizetype factor = 64;
    constexpr qsizetype floor = qsizetype(1) << 20;
    constexpr qsizetype largest = std::numeric_limits<qsizetype>::max();
    return std::max(floor, length > largest / factor ? largest : length * factor);
}

QString apply(QString text, const QList<CorrectionEntry>& corrections, const CancellationToken& cancellation)
{
    const qsizetype bound = lengthBound(text.size());
    // Characters are matched as the role's rules match them; a correction is one such rule on its own.
    QString composedText = TextCharacters::composed(text);
    for (const CorrectionEntry& correction : corrections) {
        if (cancellation.isCancelled())
            throw CancellationError();
        // Characters that match have equal composed forms, so a heard text whose composed form is nowhere in the
        // composed text can't match: most rules cost a search instead of a pass over the text's characters.
        if (correction.heard.isEmpty() || !composedText.contains(TextCharacters::composed(correction.heard)))
            continue;
        std::optional<QString> corrected = RoleWordReplacements::applyWithin(text, {correction}, bound, cancellation);
        if (!corrected)
            break;
        if (*corrected == text)
            continue;
        text = std::move(*corrected);
        composedText = TextCharacters::composed(text);
    }
    return text;
}

} // namespace UserCorrections
