#pragma once

#include "domain/library/LibraryFailure.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryRemoteEntry.h"

#include <QString>

#include <optional>

// Small library documents for the library tests, written as the text the service would send.
namespace LibraryFixtures {

using namespace Qt::Literals::StringLiterals;

// The text of the failure `action` throws, or nothing when it succeeds.
template<typename Action>
std::optional<QString> failureOf(Action&& action)
{
    try {
        action();
    } catch (const LibraryFailure& failure) {
        return failure.description();
    }
    return std::nullopt;
}

// A role object of the index.
inline QString role(const QString& id, const QString& name, const QString& baseId, const QString& order = u"0"_s)
{
    return u"{\"id\":\"%1\",\"name\":\"%2\",\"baseId\":\"%3\",\"order\":%4}"_s.arg(id, name, baseId, order);
}

// The four built-in roles, intact.
inline QString builtinRoles()
{
    return role(u"personal-daily"_s, u"个人日常"_s, u"personal-daily"_s) + u',' +
           role(u"sales-recruitment"_s, u"招商销售"_s, u"sales-recruitment"_s) + u',' +
           role(u"retail-sales"_s, u"零售销售"_s, u"retail-sales"_s) + u',' +
           role(u"cash-sales"_s, u"相亲销售"_s, u"cash-sales"_s);
}

// An index listing `roles` (role objects joined by commas) with `current` in use.
inline QString index(const QString& roles, const QString& current = u"personal-daily"_s)
{
    return u"{\"currentRoleId\":\"%1\",\"roles\":[%2]}"_s.arg(current, roles);
}

// A valid index: the built-in roles and the user roles r1 and a.
inline QString standardIndex(const QString& current = u"personal-daily"_s)
{
    return index(builtinRoles() + u',' + role(u"r1"_s, u"我的角色"_s, u"none"_s, u"5"_s) + u',' +
                     role(u"a"_s, u"第二个"_s, u"retail-sales"_s, u"6"_s),
                 current);
}

inline QString document(const QString& kind = u"personal"_s, const QString& content = u"正文"_s)
{
    return u"{\"title\":\"标题\",\"kind\":\"%1\",\"content\":\"%2\"}"_s.arg(kind, content);
}

inline QString userDocumentName(char digit = 'a')
{
    return u"user-"_s + QString(32, QLatin1Char(digit)) + u".md"_s;
}

inline LibraryRemoteEntry entry(const QString& key, qint64 revision, const QString& value, bool deleted = false)
{
    return LibraryRemoteEntry{key, revision, deleted, value};
}

inline LibraryJSON json(const QString& text)
{
    return LibraryJSON::parse(text);
}

} // namespace LibraryFixtures
