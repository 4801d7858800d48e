/*
 * Builds release bodies and writes them as compact JSON. valid() pairs the built-in roles with
 * fixed texts, large() fills 1000 documents up to a size target, and both make their documents
 * through document(). Hashes and byte lengths are worked out in documentJson() when toJson() runs,
 * so content changed after building still gets matching values unless a test has set its own.
 * large() also relies on toJson() to measure the body before it picks the content length.
 */
#include "StandinRelease.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

struct RoleText
{
    QString profile;
    QString habits;
    QString replacements;
    QString products;
};

// Read by index next to builtinRoles(), so both lists need the same length and order; a role added
// there without a text here would read past the end.
const RoleText roleTexts[] = {
    {u"# 角色档案\n\n- 身份：日常沟通\n- 对象：亲友与同事\n"_s, u"# 我的习惯\n\n- 称呼对方为“您”\n- 少用感叹号\n"_s,
     u"# 违禁词替换\n\n- 随便 → 都可以\n- 不知道 → 我去问一下\n"_s, u"# 产品库\n\n日常沟通不涉及产品。\n"_s},
    {u"# 角色档案\n\n- 身份：招商顾问\n- 对象：意向加盟商\n"_s, u"# 我的习惯\n\n- 先问需求再介绍政策\n"_s,
     u"# 违禁词替换\n\n- 稳赚 → 收益可期\n- 零风险 → 风险可控\n"_s, u"# 产品库\n\n- 加盟政策：首年免管理费\n"_s},
    {u"# 角色档案\n\n- 身份：门店导购\n- 对象：到店顾客\n"_s, u"# 我的习惯\n\n- 报价前先确认尺码\n"_s,
     u"# 违禁词替换\n\n- 最便宜 → 很实惠\n- 全网第一 → 很受欢迎\n"_s, u"# 产品库\n\n- 春季新款：两件九折\n"_s},
    {u"# 角色档案\n\n- 身份：婚恋顾问\n- 对象：单身会员\n"_s, u"# 我的习惯\n\n- 先了解期望再推荐\n"_s,
     u"# 违禁词替换\n\n- 保证脱单 → 认真为您推荐\n- 剩女 → 单身女士\n"_s, u"# 产品库\n\n- 会员服务：每月三次推荐\n"_s},
};

QJsonObject documentJson(const StandinRelease::Document& d)
{
    // Hash and length are taken from the UTF-8 bytes, not the characters: "产品库" is 3 characters
    // but 9 bytes.
    const QByteArray bytes = d.content.toUtf8();
    QJsonObject o{
        {u"id"_s, d.id},
        {u"roleId"_s, d.roleId},
        {u"category"_s, d.category},
        {u"fileName"_s, d.fileName},
        {u"title"_s, d.title},
        {u"order"_s, d.order},
        {u"sha256"_s,
         d.sha256.value_or(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()))},
        {u"byteLength"_s, d.byteLength.value_or(bytes.size())},
        {u"content"_s, d.content},
    };
    // An unset optional leaves its key out of the object altogether; it isn't written as null.
    if (d.clientVisible)
        o.insert(u"clientVisible"_s, *d.clientVisible);
    if (d.enabled)
        o.insert(u"enabled"_s, *d.enabled);
    if (d.displayGroup)
        o.insert(u"displayGroup"_s, *d.displayGroup);
    if (d.templateDeleted)
        o.insert(u"templateDeleted"_s, *d.templateDeleted);
    return o;
}

StandinRelease::Document document(QString id, const QString& roleId, QString category, const QString& fileName,
                                  qint64 order, QString content)
{
    StandinRelease::Document d;
    d.id = std::move(id);
    d.roleId = roleId;
    d.category = std::move(category);
    d.fileName = fileName;
    // Cuts the ".md", so "产品库.md" gets the title "产品库". File names passed in must end in a
    // three-character suffix.
    d.title = fileName.chopped(3);
    d.order = order;
    d.content = std::move(content);
    return d;
}

} // namespace

const QList<StandinRelease::Role>& StandinRelease::builtinRoles()
{
    static const QList<Role> roles{{u"personal-daily"_s, u"个人日常"_s, 0},
                                   {u"sales-recruitment"_s, u"招商销售"_s, 1},
                                   {u"retail-sales"_s, u"零售销售"_s, 2},
                                   {u"cash-sales"_s, u"相亲销售"_s, 3}};
    return roles;
}

StandinRelease StandinRelease::valid(qint64 revision, const QString& publishedAt)
{
    StandinRelease release;
    release.revision = revision;
    release.publishedAt = publishedAt;
    release.roles = builtinRoles();
    for (qsizetype i = 0; i < release.roles.size(); ++i) {
        const QString& role = release.roles[i].id;
        const RoleText& text = roleTexts[i];
        release.documents += {
            document(role + u"-profile"_s, role, u"personal"_s, u"角色档案.md"_s, 0, text.profile),
            document(role + u"-habits"_s, role, u"personal"_s, u"我的习惯.md"_s, 1, text.habits),
            document(role + u"-replacements"_s, role, u"capability"_s, u"违禁词替换.md"_s, 2, text.replacements),
            document(role + u"-products"_s, role, u"knowledge"_s, u"产品库.md"_s, 3, text.products),
        };
    }
    return release;
}

const StandinRelease& StandinRelease::large()
{
    static const StandinRelease release = [] {
        constexpr int count = 1000;
        constexpr qint64 bodyTarget = 16 * 1024 * 1024 - 4096;
        StandinRelease r;
        r.roles = builtinRoles();
        for (int i = 0; i < count; ++i) {
            const QString& role = r.roles[i % 4].id;
            // The first eight go two to a role: i = 5 gives role 5 / 2 = 2 and, being odd, the
            // habits file. From 8 on the roles take turns, so i = 9 gives role 1 and the id
            // "k0009".
            if (i < 8)
                r.documents.append(document(u"template-%1"_s.arg(i), r.roles[i / 2].id, u"personal"_s,
                                            i % 2 == 0 ? u"角色档案.md"_s : u"我的习惯.md"_s, i, {}));
            else
                r.documents.append(document(u"k%1"_s.arg(i, 4, 10, QChar(u'0')), role, u"knowledge"_s,
                                            u"资料%1.md"_s.arg(i, 4, 10, QChar(u'0')), i, {}));
        }
        // Every content the same length of plain ASCII, which the JSON holds byte for byte; each byte
        // length then takes five digits instead of the one of "0".
        const qint64 overhead = r.toJson().size() + count * 4;
        // The division rounds down, so the remainder, less than 1000 bytes, stays unused and the
        // body can't pass bodyTarget. The hashes don't disturb the sum, as they take 64 digits for
        // any content.
        const qsizetype length = qsizetype((bodyTarget - overhead) / count);
        const QString line = u"large release text for the size limits. "_s;
        // The id in front makes the contents, and so their hashes, differ. The extra repeat covers
        // what the division drops: for a length of 100 and the 40-character line, 100 / 40 + 1 = 3
        // copies give 120, then left() cuts to 100.
        for (Document& d : r.documents)
            d.content = QString(d.id + u' ' + line.repeated(length / line.size() + 1)).left(length);
        return r;
    }();
    return release;
}

QByteArray StandinRelease::toJson() const
{
    QJsonArray roleArray;
    for (const Role& role : roles)
        roleArray.append(QJsonObject{{u"id"_s, role.id}, {u"name"_s, role.name}, {u"order"_s, role.order}});
    QJsonArray documentArray;
    for (const Document& d : documents)
        documentArray.append(documentJson(d));
    const QJsonObject body{{u"schemaVersion"_s, schemaVersion},
                           {u"revision"_s, revision},
                           {u"publishedAt"_s, publishedAt},
                           {u"roles"_s, roleArray},
                           {u"documents"_s, documentArray}};
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
