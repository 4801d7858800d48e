// The AI reply's records: the request as JSON both ways, the reply, and the role context taken from
// an account library.
#include "domain/ai/DoverevidRequest.h"
#include "domain/ai/DoverevidResponse.h"
#include "domain/library/LibraryState.h"

#include "../core/JsonTestHelpers.h"
#include "../library/LibraryFixtures.h"
#include "support/JsonPathEdit.h"
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;
using namespace LibraryFixtures;

namespace {

using RoleContext = DoverevidRequest::RoleContext;

// Has to stay the twin of fullJson(), value for value, because the tests compare the two in both
// directions. No platform is assigned here although fullJson() holds "macOS", so the comparison
// also pins what an untouched request writes for it.
DoverevidRequest fullRequest()
{
    DoverevidRequest request;
    request.requestId = u"0123456789ABCDEF0123456789ABCDEF"_s;
    request.roleId = u"r1"_s;
    request.sourceApp = u"微信"_s;
    request.instruction = u"说我明天到"_s;
    request.context = {u"窗口：张三"_s, {{u"张三"_s, u"几点到？"_s}}};
    request.screenImageBase64 = u"data:image/jpeg;base64,/9j/"_s;
    request.roleContext.id = u"r1"_s;
    request.roleContext.name = u"我的角色"_s;
    // The second document is a null QString where fullJson() has "". Qt compares the two as equal,
    // so reading back still matches, while writing must give an empty string and not a JSON null.
    request.roleContext.documents = {{u"角色档案.md"_s, u"销售"_s}, {u"我的习惯.md"_s, QString()}};
    request.roleContext.knowledge = {{u"价目表.md"_s, u"十元"_s}};
    request.roleContext.librarySchema = 1;
    request.roleContext.baseRoleId = u"none"_s;
    // The values go in by position: id, title, kind, content. Swapping two of them would still
    // compile, as they are all strings.
    request.roleContext.userContent =
        QList<RoleContext::UserContent>{{u"我的话术.md"_s, u"话术"_s, u"phrases"_s, u"您好"_s}};
    return request;
}

// Spelled out by hand instead of being made by toJson(), so a field renamed in both the encoder
// and the decoder still fails. Note the two shapes: documents is an object keyed by file name,
// while knowledge is an array of objects that carry their fileName.
QJsonObject fullJson()
{
    return QJsonObject{
        {u"requestId"_s, u"0123456789ABCDEF0123456789ABCDEF"_s},
        {u"roleId"_s, u"r1"_s},
        {u"sourceApp"_s, u"微信"_s},
        {u"platform"_s, u"macOS"_s},
        {u"instruction"_s, u"说我明天到"_s},
        {u"context"_s, QJsonObject{{u"screenText"_s, u"窗口：张三"_s},
                                   {u"structuredMessages"_s,
                                    QJsonArray{QJsonObject{{u"speaker"_s, u"张三"_s}, {u"text"_s, u"几点到？"_s}}}}}},
        {u"screenImageBase64"_s, u"data:image/jpeg;base64,/9j/"_s},
        {u"roleContext"_s,
         QJsonObject{
             {u"id"_s, u"r1"_s},
             {u"name"_s, u"我的角色"_s},
             {u"documents"_s, QJsonObject{{u"角色档案.md"_s, u"销售"_s}, {u"我的习惯.md"_s, u""_s}}},
             {u"knowledge"_s, QJsonArray{QJsonObject{{u"fileName"_s, u"价目表.md"_s}, {u"content"_s, u"十元"_s}}}},
             {u"librarySchema"_s, 1},
             {u"baseRoleId"_s, u"none"_s},
             {u"userContent"_s, QJsonArray{QJsonObject{{u"id"_s, u"我的话术.md"_s},
                                                       {u"title"_s, u"话术"_s},
                                                       {u"kind"_s, u"phrases"_s},
                                                       {u"content"_s, u"您好"_s}}}}}}};
}

} // namespace

TEST(DoverevidRecords, TheRequestIsEncodedWithItsFieldNamesAndReadsBack)
{
    EXPECT_EQ(fullRequest().toJson(), fullJson());
    EXPECT_EQ(DoverevidRequest::fromJson(fullJson()), fullRequest());

    // The optional fields of the role context: absent when missing, left out when absent.
    QJsonObject bare = fullJson();
    // Undefined stands for a key that is not there, unlike Null, which is a value of its own in
    // JSON.
    for (const char* key : {"librarySchema", "baseRoleId", "userContent"})
        bare = withJsonPath(bare, {u"roleContext"_s, QString::fromLatin1(key)}, QJsonValue::Undefined);
    const DoverevidRequest decoded = DoverevidRequest::fromJson(bare);
    EXPECT_FALSE(decoded.roleContext.librarySchema);
    EXPECT_FALSE(decoded.roleContext.baseRoleId);
    EXPECT_FALSE(decoded.roleContext.userContent);
    // Writing an absent field as null would add a key that bare does not have and break this
    // equality.
    EXPECT_EQ(decoded.toJson(), bare);
}

// Each row spoils one place of an otherwise valid document, so a refusal can only come from that
// place. The error must carry the path to it: keys joined by dots, array positions in brackets.
TEST(DoverevidRecords, DecodingIsStrictAndNamesWhereItFailed)
{
    struct Row
    {
        QStringList path;
        QJsonValue value;
        // Where decoding must fail, which can lie deeper than the edit. Replacing
        // context.structuredMessages with one message that has only a speaker fails at
        // context.structuredMessages[0].text.
        const char* failurePath;
    };
    // The two librarySchema rows show that neither the string "1" nor the fraction 1.5 passes for
    // a whole number. A document's file name goes into the path as it is, including its own dot.
    const Row rows[] = {
        {{u"requestId"_s}, QJsonValue::Undefined, "requestId"},
        {{u"platform"_s}, 1, "platform"},
        {{u"instruction"_s}, QJsonValue::Null, "instruction"},
        {{u"context"_s, u"screenText"_s}, true, "context.screenText"},
        {{u"context"_s, u"structuredMessages"_s},
         QJsonArray{QJsonObject{{u"speaker"_s, u"张三"_s}}},
         "context.structuredMessages[0].text"},
        {{u"roleContext"_s, u"documents"_s}, QJsonObject{{u"角色档案.md"_s, 3}}, "roleContext.documents.角色档案.md"},
        {{u"roleContext"_s, u"knowledge"_s}, QJsonObject{}, "roleContext.knowledge"},
        {{u"roleContext"_s, u"librarySchema"_s}, u"1"_s, "roleContext.librarySchema"},
        {{u"roleContext"_s, u"librarySchema"_s}, 1.5, "roleContext.librarySchema"},
        {{u"roleContext"_s, u"baseRoleId"_s}, QJsonArray{}, "roleContext.baseRoleId"},
        {{u"roleContext"_s, u"userContent"_s},
         QJsonArray{QJsonObject{{u"id"_s, u"a"_s}}},
         "roleContext.userContent[0].title"},
        {{u"screenImageBase64"_s}, QJsonObject{}, "screenImageBase64"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.failurePath);
        try {
            DoverevidRequest::fromJson(withJsonPath(fullJson(), row.path, row.value));
            // Reached only when nothing was thrown. It records the failure without leaving the
            // loop, so the remaining rows still run.
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.path(), QString::fromUtf8(row.failurePath));
        }
    }
}

// Only succeeded is required: a bare {"succeeded":false} decodes with neither a text nor an error
// message. A field that is there must still have the right type, so "true" as a string and 5 as
// replyText are refused.
TEST(DoverevidRecords, TheReplyNeedsItsSucceededFlag)
{
    struct Row
    {
        const char* json;
        // Without a value, the row's JSON must throw a DecodingError.
        std::optional<DoverevidResponse> expected;
    };
    const Row rows[] = {
        {R"({"succeeded":true,"replyText":"好的"})", DoverevidResponse{true, u"好的"_s, std::nullopt}},
        {R"({"succeeded":false,"errorMessage":"太忙"})", DoverevidResponse{false, std::nullopt, u"太忙"_s}},
        {R"({"succeeded":false})", DoverevidResponse{false, std::nullopt, std::nullopt}},
        {R"({"replyText":"好的"})", std::nullopt},
        {R"({"succeeded":"true","replyText":"好的"})", std::nullopt},
        {R"({"succeeded":true,"replyText":5})", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        if (row.expected)
            EXPECT_EQ(DoverevidResponse::fromJson(json(row.json)), *row.expected);
        else
            EXPECT_TRUE(throwsDecodingError([&] { DoverevidResponse::fromJson(json(row.json)); }));
    }
}

namespace {

// A merged library whose current role is `current`; `documents` maps keys to their stored text.
LibraryState library(const QString& current, const QMap<QString, QString>& documents, bool ready = true)
{
    LibraryState state;
    state.owner = u"u-1"_s;
    state.ready = ready;
    const auto put = [&](const QString& key, const QString& value, bool deleted = false) {
        state.entries.insert(key, LibraryLocalEntry{entry(key, 1, value, deleted), false, 0, std::nullopt});
    };
    // The index lists r1 and r10 in every library built here, whatever the current role is, so a
    // current role outside the index has to be asked for by another name.
    put(u"roles"_s, index(builtinRoles() + u',' + role(u"r1"_s, u"我的角色"_s, u"retail-sales"_s) + u',' +
                              role(u"r10"_s, u"另一个"_s, u"none"_s),
                          current));
    // A null text marks the entry as deleted. An empty text that is not null would be stored as a
    // live entry, so rows that mean a deletion must use QString().
    for (auto it = documents.begin(); it != documents.end(); ++it)
        put(it.key(), it.value(), it.value().isNull());
    return state;
}

// One scene has a reply and the other only a blank. The snapshot appends the first to the content
// as its name, a full-width colon and the reply on the next line, and drops the second.
QString scenesDocument()
{
    return uR"({"title":"接待","kind":"phrases","content":"开场白","scenes":[{"name":"问价","reply":"十元"},{"name":"空","reply":" "}]})"_s;
}

} // namespace

// A document can land in two places. 角色档案.md is a standard document and also of kind rules, so it
// shows up in documents and in userContent; 我的习惯.md is personal and stays in documents only.
TEST(DoverevidRecords, TheRoleContextCarriesTheCurrentRolesStandardDocumentsAndItsPhrasesAndRules)
{
    const QString userA = u"r1/"_s + userDocumentName('a');
    const QString userB = u"r1/"_s + userDocumentName('b');
    // Keys are a role id, a slash and a file name. The slash has to be part of the match: by "r1"
    // alone, the phrases of r10 would be taken for this role's.
    const LibraryState state =
        library(u"r1"_s, {
                             {u"r1/角色档案.md"_s, document(u"rules"_s, u"我卖水果"_s)},
                             {u"r1/我的习惯.md"_s, document(u"personal"_s, u"少用感叹号"_s)},
                             {u"r1/我的话术.md"_s, scenesDocument()},
                             {userB, document(u"rules"_s, u"不议价"_s)},
                             {userA, uR"({"kind":"phrases","content":"欢迎"})"_s},
                             // Another role whose id starts alike, a blank, a deleted, a malformed and a personal one.
                             {u"r10/我的话术.md"_s, document(u"phrases"_s, u"别的角色"_s)},
                             {u"r1/"_s + userDocumentName('c'), document(u"phrases"_s, u" \\n "_s)},
                             {u"r1/"_s + userDocumentName('d'), QString()},
                             {u"r1/"_s + userDocumentName('e'), u"{"_s},
                             {u"r1/"_s + userDocumentName('f'), document(u"personal"_s, u"私事"_s)},
                         });

    const RoleContext context = RoleContext::librarySnapshot(state);

    EXPECT_EQ(context.id, u"r1"_s);
    EXPECT_EQ(context.name, u"我的角色"_s);
    EXPECT_EQ(context.documents,
              (QMap<QString, QString>{{u"角色档案.md"_s, u"我卖水果"_s}, {u"我的习惯.md"_s, u"少用感叹号"_s}}));
    EXPECT_TRUE(context.knowledge.isEmpty());
    EXPECT_EQ(context.librarySchema, 1);
    // Comes from the role's own line in the index, not from one of its documents.
    EXPECT_EQ(context.baseRoleId, u"retail-sales"_s);
    // In key order ("u" before "我" before "角"), without the role's prefix; a missing title reads "".
    using UserContent = RoleContext::UserContent;
    EXPECT_EQ(context.userContent,
              (QList<UserContent>{{userDocumentName('a'), QString(), u"phrases"_s, u"欢迎"_s},
                                  {userDocumentName('b'), u"标题"_s, u"rules"_s, u"不议价"_s},
                                  {u"我的话术.md"_s, u"接待"_s, u"phrases"_s, u"开场白\n\n问价：\n十元"_s},
                                  {u"角色档案.md"_s, u"标题"_s, u"rules"_s, u"我卖水果"_s}}));
}

// Both standard file names are present in the result even when nothing can be read for them, each
// with an empty text, and no bad document makes the snapshot throw.
TEST(DoverevidRecords, MissingOrUnreadableStandardDocumentsAreEmpty)
{
    struct Row
    {
        const char* name;
        QMap<QString, QString> documents;
    };
    // The last row holds valid JSON of the wrong shape: a content that is a number, and an array
    // that merely contains the word "content".
    const Row rows[] = {
        {"none at all", {}},
        {"deleted and malformed", {{u"r1/角色档案.md"_s, QString()}, {u"r1/我的习惯.md"_s, u"[1,"_s}}},
        {"no string content",
         {{u"r1/角色档案.md"_s, uR"({"content":7})"_s}, {u"r1/我的习惯.md"_s, uR"(["content"])"_s}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RoleContext context = RoleContext::librarySnapshot(library(u"r1"_s, row.documents));
        EXPECT_EQ(context.documents,
                  (QMap<QString, QString>{{u"角色档案.md"_s, QString()}, {u"我的习惯.md"_s, QString()}}));
        // The list must be there and empty. An optional without a value would not equal it, so a
        // snapshot differs here from a decoded request that lacks the key.
        EXPECT_EQ(context.userContent, QList<RoleContext::UserContent>());
    }
}

// Three causes share one message: a library not marked ready though its role exists, a ready one
// whose current role is missing from the index, and a default state that was never filled.
TEST(DoverevidRecords, ALibraryNotYetMergedOrWithoutItsCurrentRoleIsNotReady)
{
    // The exact text, which asks the user to sign in and finish the first sync before editing. A
    // change to the wording has to be made here too.
    const QString notReady = u"请登录并完成账号资料首次同步后再编辑。"_s;
    EXPECT_EQ(failureOf([] { RoleContext::librarySnapshot(library(u"r1"_s, {}, false)); }), notReady);
    EXPECT_EQ(failureOf([] { RoleContext::librarySnapshot(library(u"gone"_s, {})); }), notReady);
    EXPECT_EQ(failureOf([] { RoleContext::librarySnapshot(LibraryState{}); }), notReady);
}
