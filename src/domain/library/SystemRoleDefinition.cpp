/*
 * Converts a built-in role to and from JSON and compares two roles.
 */
#include "domain/library/SystemRoleDefinition.h"

#include "domain/core/JsonDecode.h"
#include "domain/core/TextCharacters.h"

SystemRoleDefinition SystemRoleDefinition::fromJson(const QJsonValue& json)
{
    const QJsonObject o = JsonDecode::object(json);
    SystemRoleDefinition role;
    role.id = JsonDecode::requiredString(o, u"id");
    role.name = JsonDecode::requiredString(o, u"name");
    role.order = JsonDecode::requiredInt64(o, u"order");
    return role;
}

QJsonObject SystemRoleDefinition::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}, {QStringLiteral("order"), order}};
}

// Texts compare by canonical equivalence, so "é" as one character equals "e" followed by a
// combining accent, and a respelt name is no change.
bool operator==(const SystemRoleDefinition& a, const SystemRoleDefinition& b)
{
    return a.order == b.order && TextCharacters::equivalent(a.id, b.id) && TextCharacters::equivalent(a.name, b.name);
}
