// The stand-in's AI reply: signed-in requests only, checked field by field against the request format,
// answered with the reply text the test sets, and recorded with the picture's size.
#include "StandinTestClient.h"
#include "support/JsonPathEdit.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

// A plain one-colour picture. Equal sizes must give equal bytes, because the tests build the same
// picture again to compare it with what was recorded.
QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(78);
    writer.write(image);
    return bytes;
}

QString dataUrl(const QByteArray& image)
{
    return u"data:image/jpeg;base64,"_s + QString::fromLatin1(image.toBase64());
}

// A request as the application sends one.
QJsonObject validRequest()
{
    // The tests change one spot at a time in this object, so it has to stay valid as a whole. The
    // id is 32 upper-case hexadecimal digits, and an empty instruction is allowed as long as the
    // member is there.
    return {{u"requestId"_s, u"0123456789ABCDEF0123456789ABCDEF"_s},
            {u"roleId"_s, u"personal-daily"_s},
            {u"sourceApp"_s, u"微信"_s},
            {u"platform"_s, u"macOS"_s},
            {u"instruction"_s, u""_s},
            {u"context"_s, QJsonObject{{u"screenText"_s, u"窗口：张三"_s}, {u"structuredMessages"_s, QJsonArray{}}}},
            {u"screenImageBase64"_s, dataUrl(jpeg(800, 600))},
            {u"roleContext"_s,
             QJsonObject{{u"id"_s, u"personal-daily"_s},
                         {u"name"_s, u"个人日常"_s},
                         {u"documents"_s, QJsonObject{{u"角色档案.md"_s, u""_s}, {u"我的习惯.md"_s, u""_s}}},
                         {u"knowledge"_s, QJsonArray{}},
                         {u"librarySchema"_s, 1},
                         {u"baseRoleId"_s, u"personal-daily"_s},
                         {u"userContent"_s, QJsonArray{QJsonObject{{u"id"_s, u"我的话术.md"_s},
                                                                   {u"title"_s, u"我的话术"_s},
                                                                   {u"kind"_s, u"phrases"_s},
                                                                   {u"content"_s, u"您好"_s}}}}}}};
}

// Sends requests in two ways: raw bytes with a chosen Authorization header, for the refusals, and
// a JSON object that is signed in automatically.
class StandinDoverevidTest : public StandinFixture
{
protected:
    Exchange post(const QByteArray& body, const QByteArray& authorization)
    {
        return exchange(server().baseUrl().resolved(QUrl(StandinServer::kDoverevidPath)), "POST", body,
                        {{"Authorization", authorization}, {"Content-Type", "application/json"}});
    }
    Exchange post(const QJsonObject& body)
    {
        // Compact, as in the size-limit test, which works out the length of the body beforehand.
        return post(QJsonDocument(body).toJson(QJsonDocument::Compact), bearer());
    }
    // Obtains a token at the first call and keeps it, so all signed-in requests of a test come
    // from the same credentials.
    QByteArray bearer()
    {
        if (m_bearer.isEmpty())
            m_bearer = "Bearer " + server().issueCredentials().value(u"accessToken").toString().toUtf8();
        return m_bearer;
    }

private:
    QByteArray m_bearer;
};

QString messageOf(const Exchange& exchange)
{
    return QJsonDocument::fromJson(exchange.body).object().value(u"message").toString();
}

} // namespace

TEST_F(StandinDoverevidTest, ASignedInRequestIsRecordedAndAnsweredWithTheReplyText)
{
    server().setReply(u"好的，明天见"_s);
    const Exchange answered = post(validRequest());

    ASSERT_EQ(answered.status, 200) << answered.body.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(answered.body).object(),
              (QJsonObject{{u"succeeded"_s, true}, {u"replyText"_s, u"好的，明天见"_s}}));
    // An ASSERT, because first() on an empty list is not allowed.
    ASSERT_EQ(server().doverevidRequests().size(), 1);
    const StandinDoverevidRequest& recorded = server().doverevidRequests().first();
    EXPECT_EQ(recorded.userId, StandinServer::kUserId);
    EXPECT_EQ(recorded.imageSize, QSize(800, 600));
    // The size of the decoded picture, not of its Base64 text, which is about a third longer.
    EXPECT_EQ(recorded.imageBytes, jpeg(800, 600).size());
    EXPECT_EQ(recorded.body, validRequest());

    // The optional members of the role context may be left out.
    QJsonObject bare = validRequest();
    // Undefined takes a member out of the object, whereas Null would leave it there with a null
    // value. The removals add up, so the last request lacks all three.
    for (const QString& key : {u"librarySchema"_s, u"baseRoleId"_s, u"userContent"_s})
        bare = withJsonPath(bare, {u"roleContext"_s, key}, QJsonValue::Undefined);
    EXPECT_EQ(post(bare).status, 200);
}

TEST_F(StandinDoverevidTest, WithoutAValidTokenTheAnswerIs401)
{
    // The body is valid, so only the token can be the reason for the refusals: none in the first
    // case, an unknown one in the second. Neither request may be recorded.
    const QByteArray body = QJsonDocument(validRequest()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(post(body, QByteArray()).status, 401);
    EXPECT_EQ(post(body, "Bearer at-unknown").status, 401);
    EXPECT_TRUE(server().doverevidRequests().isEmpty());
}

TEST_F(StandinDoverevidTest, ABodyOutsideTheFormatIs400NamingTheField)
{
    // A picture whose Base64 holds "+", "/" and padding: a decoder stops at the JPEG's end marker.
    QByteArray image = jpeg(800, 600);
    // Base64 turns three bytes into four characters, so the picture is first filled up with zeros
    // to a multiple of three: 1000 bytes would get 2, 999 none. The four bytes added then start a
    // new group: fb ff fe becomes "+//+" and the last 00 becomes "AA==". The explicit length 4
    // keeps that zero byte, at which a plain C string would end.
    image.append(QByteArray((3 - image.size() % 3) % 3, '\0')).append("\xfb\xff\xfe\x00", 4);
    const QString encoded = QString::fromLatin1(image.toBase64());
    ASSERT_TRUE(encoded.endsWith(u"+//+AA=="_s));
    // Accepted as it stands, so the rows below that alter this text are refused for the alteration
    // and not for the added bytes.
    ASSERT_EQ(post(withJsonPath(validRequest(), {u"screenImageBase64"_s}, dataUrl(image))).status, 200);
    const QString prefix = u"data:image/jpeg;base64,"_s;
    struct Row
    {
        QStringList path;
        QJsonValue value;
        QString field;
    };
    // Each row puts one value into a valid request and names the field the answer must give, with
    // list positions in brackets. The ids are in lower case, one digit short (31), and with
    // dashes. The picture rows lack the prefix, name another type, lose the "==" padding, hold a
    // line break after 76 characters, use the "-" and "_" alphabet, decode to no picture, and are
    // 1281 pixels wide, one too many.
    const Row rows[] = {
        {{u"requestId"_s}, u"0123456789abcdef0123456789abcdef"_s, u"requestId"_s},
        {{u"requestId"_s}, u"0123456789ABCDEF0123456789ABCDE"_s, u"requestId"_s},
        {{u"requestId"_s}, u"01234567-89AB-CDEF-0123-456789ABCDEF"_s, u"requestId"_s},
        {{u"platform"_s}, u"Linux"_s, u"platform"_s},
        {{u"instruction"_s}, QJsonValue::Undefined, u"instruction"_s},
        {{u"sourceApp"_s}, QJsonValue::Null, u"sourceApp"_s},
        {{u"extra"_s}, 1, u"extra"_s},
        {{u"context"_s, u"structuredMessages"_s},
         QJsonArray{QJsonObject{{u"speaker"_s, u"张三"_s}}},
         u"context.structuredMessages[0].text"_s},
        {{u"roleContext"_s, u"documents"_s},
         QJsonObject{{u"角色档案.md"_s, 1}},
         u"roleContext.documents.角色档案.md"_s},
        {{u"roleContext"_s, u"librarySchema"_s}, 1.5, u"roleContext.librarySchema"_s},
        {{u"roleContext"_s, u"baseRoleId"_s}, QJsonValue::Null, u"roleContext.baseRoleId"_s},
        {{u"roleContext"_s, u"userContent"_s},
         QJsonArray{QJsonObject{{u"id"_s, u"a"_s}}},
         u"roleContext.userContent[0].title"_s},
        {{u"screenImageBase64"_s}, encoded, u"screenImageBase64"_s},
        {{u"screenImageBase64"_s}, QString(u"data:image/png;base64,"_s + encoded), u"screenImageBase64"_s},
        {{u"screenImageBase64"_s}, QString(prefix + encoded.chopped(2)), u"screenImageBase64"_s},
        {{u"screenImageBase64"_s},
         QString(prefix + encoded.left(76) + u"\n"_s + encoded.mid(76)),
         u"screenImageBase64"_s},
        {{u"screenImageBase64"_s},
         QString(prefix + QString(encoded).replace(u'+', u'-').replace(u'/', u'_')),
         u"screenImageBase64"_s},
        {{u"screenImageBase64"_s}, dataUrl("not a picture"), u"screenImageBase64"_s},
        {{u"screenImageBase64"_s}, dataUrl(jpeg(1281, 10)), u"screenImageBase64"_s},
    };
    for (const Row& row : rows) {
        // The value is wrapped in an array because QJsonDocument holds an array or an object, not
        // a single value.
        SCOPED_TRACE(row.path.join(u'.').toStdString() + " = " +
                     QJsonDocument(QJsonArray{row.value}).toJson().toStdString());
        const Exchange refused = post(withJsonPath(validRequest(), row.path, row.value));
        EXPECT_EQ(refused.status, 400);
        EXPECT_EQ(messageOf(refused), u"AI 回复请求的字段无效："_s + row.field);
    }
    // Valid JSON, but not an object, so there is no field to name and only the status is checked.
    EXPECT_EQ(post("[]", bearer()).status, 400);
    EXPECT_EQ(post(withJsonPath(validRequest(), {u"screenImageBase64"_s}, dataUrl(jpeg(1280, 720)))).status, 200)
        << "1280 pixels are allowed";
    // The two accepted posts of this test, the padded picture and the 1280-pixel one; no refused
    // request was recorded.
    EXPECT_EQ(server().doverevidRequests().size(), 2);
}

TEST_F(StandinDoverevidTest, ABodyOverTheLimitIs413)
{
    QJsonObject request = validRequest();
    const qsizetype bare = QJsonDocument(request).toJson(QJsonDocument::Compact).size();
    // The instruction was empty when `bare` was measured, and each "a" adds one byte, so the body
    // is exactly one byte over: with 5,000 bytes measured, 5,237,881 letters make 5,242,881.
    request.insert(u"instruction"_s, QString(5'242'880 - bare + 1, u'a'));
    EXPECT_EQ(post(request).status, 413);
}

TEST_F(StandinDoverevidTest, ScriptedAnswersGoFirst)
{
    StandinReply slow = StandinReply::json(503, QJsonObject{{u"message"_s, u"繁忙"_s}});
    slow.delayMs = 200;
    // A scripted answer is used up by one request: the first post gets the delayed 503, the second
    // the normal reply.
    server().script("POST", StandinServer::kDoverevidPath, slow);
    const Exchange first = post(validRequest());
    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(post(validRequest()).status, 200);
}
