/*
 * Reads seed texts and a manifest from a resource folder and picks the value a role's document
 * starts with. templateFor asks the manifest first, then uses the phrases template or the seed
 * text from read, and last a fixed outline. Files are read through readText, which turns failures
 * into an absent value, so a caller moves on to the next source instead of handling errors. The
 * manifest is the only state filled in after construction, once per object.
 */
#include "domain/library/LibraryResourceFolder.h"

#include "domain/library/LibraryRules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringConverter>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString seedsFolder = u"LibrarySeeds"_s;

// The allow-lists: no other base or document name ever reaches the file system.
bool isBuiltinBase(const QString& base)
{
    static const QStringList bases = {u"personal-daily"_s, u"sales-recruitment"_s, u"retail-sales"_s, u"cash-sales"_s};
    return bases.contains(base);
}

bool isSeedDocument(const QString& document)
{
    // Names are compared whole, so the one entry with a slash admits just that file in the
    // subfolder and no other path.
    static const QStringList documents = {// capability documents
                                          u"销售逻辑.md"_s, u"固定话术库.md"_s, u"回复规则.md"_s, u"真实回复样本.md"_s,
                                          u"客户分析与回复决策规则.md"_s, u"违禁词替换.md"_s,
                                          // the role's own documents
                                          u"角色档案.md"_s, u"我的习惯.md"_s, u"我的话术.md"_s,
                                          // knowledge
                                          u"knowledge/产品库.md"_s};
    return documents.contains(document);
}

// The whole file as strict UTF-8 text.
std::optional<QString> readText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    QStringDecoder decoder(QStringConverter::Utf8);
    // Assigning to a QString is what runs the decoding, so hasError can report bad bytes only
    // after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Any JSON value, a bare string or number included: QJsonDocument reads only objects and arrays, so the text is
// read as the single element of an array.
std::optional<QJsonValue> parseJson(const QString& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + text.toUtf8() + "]", &error);
    // The size test refuses texts that become valid only inside the brackets: "1, 2" gives two
    // elements and an empty text gives none.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

} // namespace

LibraryResourceFolder::LibraryResourceFolder(QString folder) : m_folder(std::move(folder)) {}

const std::optional<QJsonValue>& LibraryResourceFolder::manifest() const
{
    // Concurrent first callers wait here until the load has finished. Nothing writes m_manifest
    // afterwards, so the returned reference can be read without a lock for as long as the object
    // lives.
    std::call_once(m_manifestLoaded, [this] {
        if (m_folder.isEmpty())
            return;
        if (const std::optional<QString> text = readText(m_folder + u'/' + seedsFolder + u"/manifest.json"_s))
            m_manifest = parseJson(*text);
    });
    return m_manifest;
}

std::optional<QString> LibraryResourceFolder::read(const QString& base, const QString& document) const
{
    if (!isBuiltinBase(base) || !isSeedDocument(document) || m_folder.isEmpty())
        return std::nullopt;
    return readText(m_folder + u'/' + seedsFolder + u'/' + base + u'/' + document);
}

QJsonObject LibraryResourceFolder::phrasesTemplate()
{
    QJsonArray scenes;
    for (const QString& name : {u"打招呼"_s, u"询价"_s, u"客户犹豫"_s, u"售后"_s})
        scenes.append(QJsonObject{{u"name"_s, name}, {u"reply"_s, QString()}});
    return {{u"title"_s, u"我的话术"_s}, {u"kind"_s, u"phrases"_s}, {u"content"_s, QString()}, {u"scenes"_s, scenes}};
}

QJsonValue LibraryResourceFolder::templateFor(const QString& base, const QString& document) const
{
    if (const std::optional<QJsonValue>& manifest = this->manifest()) {
        // A manifest of another shape reads as an empty object or array through the Qt
        // conversions, so the loop finds nothing and the built-in template applies.
        const QJsonValue files = manifest->toObject().value(u"files");
        for (const QJsonValue& file : files.toArray()) {
            const QJsonObject entry = file.toObject();
            const QJsonValue roleId = entry.value(u"roleId");
            const QJsonValue fileName = entry.value(u"fileName");
            if (!file.isObject() || !roleId.isString() || roleId.toString() != base || !fileName.isString() ||
                fileName.toString() != document)
                continue;
            // The first match decides, with or without a template value.
            if (entry.contains(u"androidTemplateValue"))
                return entry.value(u"androidTemplateValue");
            break;
        }
    }
    // Decided before any seed text is looked up, so a seed file of this name has no effect on the
    // template.
    if (document == u"我的话术.md")
        return phrasesTemplate();
    // A base off the allow-list, "none" for example, gets nothing from read and so starts with one
    // of the fixed outlines.
    QString content;
    if (const std::optional<QString> seed = read(base, document))
        content = *seed;
    else if (document == u"角色档案.md")
        content = u"# 角色档案\n\n## 名字与身份\n\n## 业务介绍\n"_s;
    else
        content = u"# 我的习惯\n\n## 说话风格\n自然、简洁\n\n## 称呼与语气\n"_s;
    return QJsonObject{
        {u"title"_s, LibraryRules::documentTitle(document)}, {u"kind"_s, u"personal"_s}, {u"content"_s, content}};
}
