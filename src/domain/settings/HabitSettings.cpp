/*
 * Converts the writing habits to and from JSON and hashes them. A new field needs a line in
 * toJson, in fromJson and in qHash, since none of them picks it up by itself; only the defaulted
 * comparison does.
 */
#include "domain/settings/HabitSettings.h"

#include "domain/core/JsonDecode.h"

#include <QHashFunctions>

QJsonObject HabitSettings::toJson() const
{
    return QJsonObject{
        {QStringLiteral("languageStyle"), languageStyle},
        {QStringLiteral("fillerWords"), fillerWords},
        {QStringLiteral("wordingRetention"), wordingRetention},
        {QStringLiteral("listStyle"), listStyle},
        {QStringLiteral("punctuation"), punctuation},
        {QStringLiteral("connectors"), connectors},
        {QStringLiteral("notes"), notes},
    };
}

HabitSettings HabitSettings::fromJson(const QJsonValue& json)
{
    const QJsonObject object = JsonDecode::object(json);
    // The default wordings set here do not serve as fallbacks: each field is overwritten below, or
    // the read fails.
    HabitSettings habit;
    habit.languageStyle = JsonDecode::requiredString(object, u"languageStyle");
    habit.fillerWords = JsonDecode::requiredString(object, u"fillerWords");
    habit.wordingRetention = JsonDecode::requiredString(object, u"wordingRetention");
    habit.listStyle = JsonDecode::requiredString(object, u"listStyle");
    habit.punctuation = JsonDecode::requiredString(object, u"punctuation");
    habit.connectors = JsonDecode::requiredString(object, u"connectors");
    habit.notes = JsonDecode::requiredString(object, u"notes");
    return habit;
}

size_t qHash(const HabitSettings& habit, size_t seed)
{
    // Covers the same seven fields as operator==, so equal habits get equal hashes for the same
    // seed.
    return qHashMulti(seed, habit.languageStyle, habit.fillerWords, habit.wordingRetention, habit.listStyle,
                      habit.punctuation, habit.connectors, habit.notes);
}
