/*
 * Turns an HTTP upload into either a complete AsrUpload or a reason for refusing it. MultipartForm
 * splits the body first; the list of part names is then compared as a whole, and from there on the
 * parts are read by fixed index. The checks run in sequence and the first failure returns through
 * refused(), so later checks may rely on what earlier ones have established.
 */
#include "AsrUpload.h"

#include "MultipartForm.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The service takes at most this many common words and correction rules.
constexpr qsizetype kListLimit = 200;

// Starts from an empty AsrUpload, so fields filled in before the failure, the boundary included,
// do not reach the caller. The reason must not be empty, because isValid() goes by the error text
// alone.
AsrUpload refused(const QString& why)
{
    AsrUpload upload;
    upload.error = why;
    return upload;
}

} // namespace

AsrUpload AsrUpload::parse(const QByteArray& contentTypeHeader, const QByteArray& body)
{
    const MultipartForm form = MultipartForm::parse(contentTypeHeader, body);
    if (!form.isValid())
        return refused(form.error());
    const QList<MultipartForm::Part>& parts = form.parts();
    const QList<QByteArray> expected = {"file", "commonWords", "corrections", "lightFormatting"};
    QList<QByteArray> names;
    for (const MultipartForm::Part& part : parts)
        names.append(part.name);
    // Comparing whole lists checks names, order and count at once, so a missing, repeated or extra
    // part ends here. The fixed indexes 0 to 3 used below depend on it.
    if (names != expected)
        return refused(QStringLiteral("the parts must be file, commonWords, corrections, lightFormatting; got %1")
                           .arg(QString::fromUtf8(names.join(", "))));

    AsrUpload upload;
    upload.boundary = form.boundary();

    const MultipartForm::Part& file = parts.at(0);
    if (file.filename != "recording.wav" || file.contentType != "audio/wav")
        return refused(QStringLiteral("the file part must be recording.wav of type audio/wav"));
    // Bytes 4 to 7, between the two tags, hold the RIFF size and are not compared.
    if (file.body.size() < 44 || !file.body.startsWith("RIFF") || file.body.mid(8, 4) != "WAVE")
        return refused(QStringLiteral("the file is not a WAV file"));
    upload.wav = file.body;

    for (qsizetype i = 1; i < parts.size(); ++i) {
        // The file name is tested for null rather than emptiness, since the form leaves it null
        // when the part gives none.
        if (!parts.at(i).contentType.isEmpty() || !parts.at(i).filename.isNull())
            return refused(QStringLiteral("the part %1 must carry neither a Content-Type nor a file name")
                               .arg(QString::fromUtf8(parts.at(i).name)));
    }

    QJsonParseError parseError;
    const QJsonDocument words = QJsonDocument::fromJson(parts.at(1).body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !words.isArray())
        return refused(QStringLiteral("commonWords is not a JSON array"));
    if (words.array().size() > kListLimit)
        return refused(QStringLiteral("more than 200 common words"));
    for (const QJsonValue& word : words.array()) {
        if (!word.isString())
            return refused(QStringLiteral("commonWords holds a value that is not a string"));
        upload.commonWords.append(word.toString());
    }

    const QJsonDocument rules = QJsonDocument::fromJson(parts.at(2).body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !rules.isArray())
        return refused(QStringLiteral("corrections is not a JSON array"));
    if (rules.array().size() > kListLimit)
        return refused(QStringLiteral("more than 200 correction rules"));
    for (const QJsonValue& rule : rules.array()) {
        const QJsonObject object = rule.toObject();
        // toObject() gives an empty object for any other kind of value. Exactly two members, with
        // both names present as strings, leaves no room for a further key.
        if (!rule.isObject() || object.size() != 2 || !object.value(QLatin1String("heard")).isString() ||
            !object.value(QLatin1String("shouldBe")).isString())
            return refused(QStringLiteral("a correction rule is not an object of the strings heard and shouldBe"));
        upload.corrections.append(
            {object.value(QLatin1String("heard")).toString(), object.value(QLatin1String("shouldBe")).toString()});
    }

    const QByteArray flag = parts.at(3).body;
    // Compared byte for byte, so "True" or "true" followed by a space is refused.
    if (flag != "true" && flag != "false")
        return refused(QStringLiteral("lightFormatting is neither true nor false"));
    upload.lightFormatting = flag == "true";
    return upload;
}
