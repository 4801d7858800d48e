/*
 * Passes dictated text through formatting, corrections and role rules in turn, each step working
 * on the one before.
 */
#include "domain/dictation/TextPostProcessing.h"

#include "domain/dictation/LightSpeechFormatter.h"
#include "domain/dictation/RoleWordReplacements.h"
#include "domain/dictation/UserCorrections.h"

#include <optional>

QString TextPostProcessing::apply(QString text, const CancellationToken& cancellation) const
{
    if (lightFormatting)
        text = LightSpeechFormatter::format(text);
    // Measured before the corrections, so that growth they cause doesn't raise the limit for the
    // role's rules.
    const qsizetype bound = UserCorrections::lengthBound(text.size());
    text = UserCorrections::apply(std::move(text), corrections, cancellation);
    std::optional<QString> replaced = RoleWordReplacements::applyWithin(text, roleReplacements, bound, cancellation);
    return replaced ? *std::move(replaced) : text;
}
