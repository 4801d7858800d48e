#include "domain/dictation/UserCorrections.h"

#include "domain/core/TextCharacters.h"
#include "domain/dictation/RoleWordReplacements.h"

namespace UserCorrections {

QString apply(QString text, const QList<CorrectionEntry>& corrections)
{
    // Characters are matched as the role's rules match them; a correction is one such rule on its own.
    QString composedText = TextCharacters::composed(text);
    for (const CorrectionEntry& correction : corrections) {
        // Characters that match have equal composed forms, so a heard text whose composed form is nowhere in the
        // composed text can't match: most rules cost a search instead of a pass over the text's characters.
        if (correction.heard.isEmpty() || !composedText.contains(TextCharacters::composed(correction.heard)))
            continue;
        QString corrected = RoleWordReplacements::apply(text, {correction});
        if (corrected == text)
            continue;
        text = std::move(corrected);
        composedText = TextCharacters::composed(text);
    }
    return text;
}

} // namespace UserCorrections
