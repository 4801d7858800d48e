#include "domain/dictation/TextPostProcessing.h"

#include "domain/dictation/LightSpeechFormatter.h"
#include "domain/dictation/RoleWordReplacements.h"
#include "domain/dictation/UserCorrections.h"

#include <optional>

QString TextPostProcessing::apply(QString text) const
{
    if (lightFormatting)
        text = LightSpeechFormatter::format(text);
    const qsizetype bound = UserCorrections::lengthBound(text.size());
    text = UserCorrections::apply(std::move(text), corrections);
    std::optional<QString> replaced = RoleWordReplacements::applyWithin(text, roleReplacements, bound);
    return replaced ? *std::move(replaced) : text;
}
