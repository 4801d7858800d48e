// Inputs that once froze the application or did not survive a save, kept as the files they came in. Each goes
// through the reader that met it; a fixture that still decodes with its hostile value made harmless shows that the
// refusal is about that value. Large ones are made by the tests of their readers instead.

#include "domain/account/ClientCredentials.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "domain/dictation/UserCorrections.h"
#include "domain/library/CorrectionEntry.h"
#include "domain/library/CorrectionFileParser.h"
#include "domain/library/LibraryJSON.h"
#include "domain/recognition/UsageStatistics.h"

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(ZV_HOSTILE_INPUTS_DIR "/") + QString::fromUtf8(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QJsonValue json(const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

} // namespace

// A date that the writer would store as "": refused when read, so nothing reads it that could not be written back.
TEST(HostileInputs, DatesPastYear9999AreRefusedWhenRead)
{
    struct Row
    {
        const char* file;
        std::function<void(const QJsonValue&)> read;
    };
    const Row rows[] = {
        {"credentials-expiry-past-year-9999.json",
         [](const QJsonValue& v) { ClientCredentials::fromJson(v, JsonDecode::date); }},
        {"statistics-date-past-year-9999.json", [](const QJsonValue& v) { UsageStatistics::fromJson(v); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        QByteArray text = fixture(row.file);
        EXPECT_THROW(row.read(json(text)), DecodingError);
        text.replace("9999-12-31T23:30:00-01:00", "9999-12-31T23:30:00Z");
        EXPECT_NO_THROW(row.read(json(text)));
    }
}

// Lone surrogates in a document: the value survives a save, and the saved text is a fixed point.
TEST(HostileInputs, LoneSurrogatesSurviveASave)
{
    const LibraryJSON loaded = LibraryJSON::parse(QString::fromUtf8(fixture("library-value-lone-surrogates.json")));
    const QString saved = loaded.serialized();
    const LibraryJSON reloaded = LibraryJSON::parse(saved);
    EXPECT_EQ(reloaded, loaded);
    EXPECT_EQ(reloaded.serialized(), saved);
    EXPECT_EQ(loaded[u"content"_s]->stringValue(),
              u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00) + u"c"_s + QChar(0xDC00) + QChar(0xD800));
}

// A correction file whose rules feed on each other: one dictated letter stops growing at the bound.
TEST(HostileInputs, CorrectionsThatFeedOnEachOtherStopAtTheirBound)
{
    const QList<CorrectionFileParser::Rule> rules =
        CorrectionFileParser::parse(QString::fromUtf8(fixture("corrections-that-feed-on-each-other.txt")));
    ASSERT_EQ(rules.size(), 24);
    QList<CorrectionEntry> corrections;
    for (const CorrectionFileParser::Rule& rule : rules)
        corrections.append(CorrectionEntry{QUuid::createUuid(), rule.heard, rule.replacement});

    const QString result = UserCorrections::apply(u"a"_s, corrections);
    // Twenty rules make 2^20 letters, the bound of a mebibyte of code units; the next doubling would pass it.
    EXPECT_TRUE(result == QString(1 << 20, u'u')) << "length " << result.size();
}
