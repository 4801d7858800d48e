#pragma once

#include "domain/library/SystemContentBatch.h"
#include "domain/library/SystemRoleSnapshot.h"

#include <QJsonDocument>
#include <QString>

// Small system content releases for the tests: documents whose hash and length match, the smallest
// release that passes every rule, and a batch that carries a release as the service would.
namespace SystemContentFixtures {

using namespace Qt::Literals::StringLiterals;

inline const QString builtinIds[] = {u"personal-daily"_s, u"sales-recruitment"_s, u"retail-sales"_s, u"cash-sales"_s};

// A document whose hash and length match its content.
inline SystemRoleDocument document(const QString& id, const QString& roleId, const QString& category,
                                   const QString& fileName, const QString& content = u"内容"_s)
{
    SystemRoleDocument d;
    d.id = id;
    d.roleId = roleId;
    d.category = category;
    d.fileName = fileName;
    d.title = fileName.chopped(3);
    d.content = content;
    d.sha256 = SystemRoleSnapshot::hash(content.toUtf8());
    d.byteLength = content.toUtf8().size();
    return d;
}

// The four roles with their two personal templates each: the smallest release that passes.
inline SystemRoleSnapshot validSnapshot(qint64 revision = 7, const QString& publishedAt = u"2026-01-02T03:04:05.678Z"_s)
{
    SystemRoleSnapshot s;
    s.schemaVersion = 1;
    s.revision = revision;
    s.publishedAt = publishedAt;
    const QString names[] = {u"个人日常"_s, u"招商销售"_s, u"零售销售"_s, u"相亲销售"_s};
    for (int i = 0; i < 4; ++i) {
        s.roles.append({builtinIds[i], names[i], i});
        s.documents.append(document(u"p%1"_s.arg(i), builtinIds[i], u"personal"_s, u"角色档案.md"_s));
        s.documents.append(document(u"h%1"_s.arg(i), builtinIds[i], u"personal"_s, u"我的习惯.md"_s));
    }
    return s;
}

// The batch the service would hand over for `snapshot`: its body, a manifest that matches it.
inline SystemContentBatch batchFor(const SystemRoleSnapshot& snapshot)
{
    SystemContentBatch batch;
    batch.bytes = QJsonDocument(snapshot.toJson()).toJson(QJsonDocument::Compact);
    batch.manifest.schemaVersion = 1;
    batch.manifest.revision = snapshot.revision;
    batch.manifest.publishedAt = snapshot.publishedAt;
    batch.manifest.sha256 = SystemRoleSnapshot::hash(batch.bytes);
    batch.manifest.bundleUrl = u"/api/client/role-content/releases/%1"_s.arg(snapshot.revision);
    return batch;
}

} // namespace SystemContentFixtures
