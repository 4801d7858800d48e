/*
 * Writes crafted text and Word files into temporary folders, imports them with
 * LibraryDocumentImport::read and checks the text or the exact refusal that comes back. Bytes go
 * through fileWith or wordFile to disk, and outcomeOf turns the returned text or the thrown error
 * into one prefixed string that is compared whole. Because each refusal has its own message, the
 * rows also pin which check answers first when a file breaks several rules. SteppingClock stands
 * in for real time, so the time limit and cancellation are tested without waiting. Limits are
 * tested in pairs, the largest accepted input beside one just past it.
 */
#include "platform/import/LibraryDocumentImport.h"

#include "platform/import/WordArchive.h"

#include "domain/core/Cancellation.h"
#include "domain/core/CancellationError.h"
#include "domain/core/Clock.h"
#include "domain/library/LibraryFailure.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using WordArchive::Entry;

namespace {

// Signed 64-bit, so products such as 4 * kMiB + 1 compare directly with Qt's file sizes.
constexpr qint64 kMiB = 1024 * 1024;

// What read made of a file: its text, a refusal's text, or another error's.
QString imported(const QString& text)
{
    // The prefix keeps a document whose own text happens to equal a refusal's message from passing
    // as that refusal.
    return u"text: "_s + text;
}

QString refused(const QString& text)
{
    return u"refused: "_s + text;
}

// Handlers are tried in order, so AppError, the general one, stands last. A LibraryFailure of a
// kind other than invalid gets its own prefix and can't match a refusal constant. Exceptions of
// other types leave the function and fail the calling test.
QString outcomeOf(const QString& path, const CancellationToken& cancellation = {}, const Clock& clock = Clock::system())
{
    try {
        return imported(LibraryDocumentImport::read(path, cancellation, clock));
    } catch (const CancellationError&) {
        return u"cancelled"_s;
    } catch (const LibraryFailure& failure) {
        return failure.kind() == LibraryFailure::Kind::invalid ? refused(failure.description())
                                                               : u"library failure: "_s + failure.description();
    } catch (const AppError& error) {
        return u"error: "_s + error.description();
    }
}

// WriteOnly truncates, so a table can reuse one name such as a.docx for each row. The QFile closes
// when the function returns, which flushes the bytes before the import opens the path. It reports
// with ADD_FAILURE because the ASSERT macros need a function that returns void.
QString fileWith(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes)
{
    const QString path = folder.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        ADD_FAILURE() << "can't write " << path.toStdString();
    return path;
}

// The archive holds the body part alone, without content types or relations, so tests using it
// also show that the import asks for neither.
QString wordFile(const QTemporaryDir& folder, const QString& name, const QByteArray& body)
{
    return fileWith(folder, name, WordArchive::zip({{"word/document.xml", body}}));
}

// Without WriteBom the encoder would leave the mark out. For example 文, U+6587, becomes FF FE 87
// 65 in little-endian order and FE FF 65 87 in big-endian order.
QByteArray utf16(const QString& text, QStringConverter::Encoding encoding)
{
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder.encode(text);
}

// The messages are compared whole, so a change of wording in the importer must be repeated here.
// Three of them concern size and aren't interchangeable: this one is about the file's size,
// kTooLongRefusal about the decoded text, and kBodyTooLargeRefusal about the unpacked body part.
const QString kSizeRefusal = refused(u"导入文件过大，请精简后重试。"_s);
const QString kKindRefusal = refused(u"请选择Markdown、TXT或DOCX文件。"_s);
const QString kEncodingRefusal = refused(u"文件编码无效，请使用UTF-8或UTF-16。"_s);
const QString kBlankRefusal = refused(u"文件没有可导入的正文，原内容已保留。"_s);
const QString kTooLongRefusal = refused(u"导入正文过长。"_s);
const QString kNoBodyRefusal = refused(u"Word文件缺少有效正文。"_s);
const QString kBodyTooLargeRefusal = refused(u"Word正文过大。"_s);
const QString kEntityRefusal = refused(u"Word正文含不支持的实体声明。"_s);
const QString kMalformedRefusal = refused(u"Word正文格式无效。"_s);
const QString kTooComplexRefusal = refused(u"Word正文过于复杂，无法导入。"_s);

// A clock that moves `step` each time it is read, from any thread, and tells the test of each reading.
class SteppingClock final : public Clock
{
public:
    explicit SteppingClock(std::chrono::nanoseconds step, std::function<void()> onReading = {})
        : m_step(step), m_onReading(std::move(onReading))
    {}

    // Calls the hook first, then advances. fetch_add returns the old value, so adding the step
    // again gives the new one: with a step of 1 ms the readings are 1 ms, 2 ms, 3 ms, and no two
    // threads get the same one.
    std::chrono::nanoseconds monotonicNow() const override
    {
        if (m_onReading)
            m_onReading();
        return std::chrono::nanoseconds(m_now.fetch_add(m_step.count()) + m_step.count());
    }
    // A fixed moment, so no outcome can depend on the day the test runs.
    QDateTime wallNow() const override { return QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC); }
    // The callback is dropped, not run: a reader that came to rely on a timer fails here instead
    // of hanging or passing by chance.
    void singleShot(std::chrono::milliseconds, QObject*, std::function<void()>) override
    {
        ADD_FAILURE() << "the read sets no timer";
    }

private:
    const std::chrono::nanoseconds m_step;
    const std::function<void()> m_onReading;
    // Mutable because monotonicNow is const in the Clock interface yet has to advance the time.
    mutable std::atomic<std::int64_t> m_now{0};
};

// The number makes each name different, since a repeated attribute name is malformed XML by itself
// and would hide the check on their count. For i = 255 it gives aff="".
QByteArray plainAttribute(int i)
{
    return " a" + QByteArray::number(i, 16) + "=\"\"";
}

// The prefixes differ while the URI stays the same, so what grows is the number of declarations.
// For i = 255 it declares the prefix nff.
QByteArray namespaceDeclaration(int i)
{
    return " xmlns:n" + QByteArray::number(i, 16) + "=\"urn:n\"";
}

// Imports as "x" and a line feed. A streaming reader sees seven tokens in it: three start tags,
// the characters and three end tags. The timing tests count on that number.
const QByteArray kParagraph = "<w:p><w:r><w:t>x</w:t></w:r></w:p>";

// The crafted body part, as large as the import takes unless told otherwise.
QByteArray bodyWithAttributes(const std::function<QByteArray(int)>& attribute,
                              qint64 size = LibraryDocumentImport::maximumWordPartBytes)
{
    // Attributes are added only while the whole part still fits in the size, so the part ends up
    // just under the limit and is refused for its attributes, not for its size.
    return WordArchive::bodyWithAttributes(attribute, size);
}

// `count` elements with `attribute(i)` for i below `each` on each, nested or one after the other, then a paragraph.
QByteArray elementsWithAttributes(int count, int each, const std::function<QByteArray(int)>& attribute,
                                  bool nested = false)
{
    // The opening tag is built once and repeated, so sibling or nested elements carry the same
    // names. That is well-formed, as names need to be unique only within one element.
    QByteArray open = "<w:sdt";
    for (int i = 0; i < each; ++i)
        open += attribute(i);
    open += ">";
    const QByteArray close = "</w:sdt>";
    // Nesting keeps the outer elements' declarations in scope while the inner ones open. With
    // count 2 and each 3, six are in scope at the innermost element, besides the document
    // element's own; one after the other, it is three at a time.
    if (nested)
        return WordArchive::document(open.repeated(count) + kParagraph + close.repeated(count));
    return WordArchive::document(QByteArray(open + close).repeated(count) + kParagraph);
}

// The extension decides the kind without regard to case, and a byte-order mark decides the
// encoding: without one the bytes must be valid UTF-8. The text comes back untrimmed, though white
// space alone counts as blank.
TEST(LibraryDocumentImport, ReadsTextFilesByTheirSizeExtensionAndEncoding)
{
    // Exactly the largest file size that passes. Its text is still refused as too long, so the two
    // limits show up as different messages one byte apart.
    const QByteArray twoMiB(2 * kMiB, 'a');
    struct Row
    {
        const char* name;
        QString file;
        QByteArray bytes;
        QString outcome;
    };
    // The text limit counts UTF-8 bytes, not characters: 512 * 1024 / 3 * 3 is 524,286, filled by
    // 174,762 characters of three bytes, and "ab" brings it to 524,288. With "abc" it is one over.
    // Rows with a zero byte give the length 6 explicitly, because a plain literal would end at the
    // zero.
    const Row rows[] = {
        {"Markdown", u"a.md"_s, "# 标题\n\n正文", imported(u"# 标题\n\n正文"_s)},
        {"extension in capitals", u"B.MD"_s, "b", imported(u"b"_s)},
        {"text, untrimmed", u"c.TxT"_s, " \n 正文 \n", imported(u" \n 正文 \n"_s)},
        {"another extension", u"d.markdown"_s, "# x", kKindRefusal},
        {"no extension", u"md"_s, "x", kKindRefusal},
        {"a dot file", u".md"_s, "x", kKindRefusal},
        {"UTF-8 with a byte-order mark", u"e.md"_s, "\xEF\xBB\xBFx", imported(u"x"_s)},
        {"two marks: one is dropped", u"f.md"_s, "\xEF\xBB\xBF\xEF\xBB\xBFx", imported(u"\uFEFFx"_s)},
        {"UTF-16LE with its mark", u"g.txt"_s, utf16(u"文本😀"_s, QStringConverter::Utf16LE), imported(u"文本😀"_s)},
        {"UTF-16BE with its mark", u"h.txt"_s, utf16(u"文本"_s, QStringConverter::Utf16BE), imported(u"文本"_s)},
        {"UTF-16 without a mark", u"i.txt"_s, "\x87\x65", kEncodingRefusal},
        {"UTF-16 with a byte left over", u"j.txt"_s, "\xFF\xFE\x87\x65\x41", kEncodingRefusal},
        {"UTF-16 with an unpaired high surrogate", u"k.txt"_s, QByteArray("\xFF\xFE\x3D\xD8\x41\x00", 6),
         kEncodingRefusal},
        {"UTF-16 with an unpaired low surrogate", u"l.txt"_s, QByteArray("\xFE\xFF\x00\x41\xDE\x00", 6),
         kEncodingRefusal},
        {"GBK", u"m.txt"_s, "\xC4\xE3\xBA\xC3", kEncodingRefusal},
        {"an overlong sequence", u"n.txt"_s, "a\xC0\xAF", kEncodingRefusal},
        {"an encoded surrogate", u"o.txt"_s, "a\xED\xA0\x80", kEncodingRefusal},
        {"cut off inside a character", u"p.txt"_s, "a\xE4\xBD", kEncodingRefusal},
        {"only white space", u"q.md"_s, " \r\n\t\u3000\n", kBlankRefusal},
        {"empty", u"r.md"_s, "", kBlankRefusal},
        {"512 KiB of text in UTF-8", u"s.md"_s, QByteArray(512 * 1024 / 3 * 3, 'x').replace("xxx", "文") + "ab",
         imported(QString(512 * 1024 / 3, u'文') + u"ab"_s)},
        {"one UTF-8 byte more", u"t.md"_s, QByteArray(512 * 1024 / 3 * 3, 'x').replace("xxx", "文") + "abc",
         kTooLongRefusal},
        {"exactly 2 MiB", u"u.md"_s, twoMiB, kTooLongRefusal},
        {"one byte over 2 MiB", u"v.md"_s, twoMiB + 'a', kSizeRefusal},
        {"the size before the extension", u"w.pdf"_s, twoMiB + 'a', kSizeRefusal},
    };
    QTemporaryDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row writes a file of its own name, since the name's extension is part of what is
        // tested.
        EXPECT_EQ(outcomeOf(fileWith(folder, row.file, row.bytes)), row.outcome);
    }
}

// Each path that exists has an accepted extension, so the refusal comes from what the path is. The
// test would hang, not fail, if the import opened or read these the ordinary way.
TEST(LibraryDocumentImport, RefusesWhatIsNoRegularFileWithoutWaiting)
{
    QTemporaryDir folder;
    const QString pipe = folder.filePath(u"pipe.md"_s);
    // Opening a FIFO for reading normally blocks until a writer opens the other end, and here no
    // writer ever comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"folder.docx"_s));
    const QString device = folder.filePath(u"device.txt"_s);
    // The link's name ends in .txt but leads to a character device, which gives zero bytes without
    // end.
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, device));
    const QString gone = folder.filePath(u"gone.md"_s);

    EXPECT_EQ(outcomeOf(pipe), kKindRefusal);
    EXPECT_EQ(outcomeOf(folder.filePath(u"folder.docx"_s)), kKindRefusal);
    EXPECT_EQ(outcomeOf(device), kKindRefusal);
    // A missing file isn't a refusal but an error that carries the path and the system's reason.
    EXPECT_EQ(outcomeOf(gone), u"error: 无法读取文件“"_s + gone + u"”：No such file or directory"_s);
    // With an extension the import doesn't take, the kind refusal wins over the missing file.
    EXPECT_EQ(outcomeOf(folder.filePath(u"gone.pdf"_s)), kKindRefusal);
}

// A file that holds more than 2 MiB when read, though its size said less when it was opened: what a file growing
// meanwhile looks like to the reader. /proc/self/smaps says 0 bytes and grows with the mappings of the process.
TEST(LibraryDocumentImport, RefusesAFileThatHoldsMoreThanItsSizeSaid)
{
    // mprotect works on whole pages, so the page size has to come from the system.
    const long page = ::sysconf(_SC_PAGESIZE);
    constexpr int pages = 6000;
    // The kernel merges neighbouring mappings with equal protection into one smaps entry.
    // Alternating the protection of 6,000 pages prevents that and leaves about 6,000 entries, at
    // 800 bytes each some 4.8 MB, well past 2 MiB.
    void* mapping = ::mmap(nullptr, size_t(page) * pages, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    // Every other page unreadable: a mapping each, of some 800 bytes in smaps.
    for (int i = 0; i < pages; i += 2)
        ASSERT_EQ(::mprotect(static_cast<char*>(mapping) + i * page, size_t(page), PROT_NONE), 0);
    std::ifstream smaps("/proc/self/smaps", std::ios::binary);
    // Counts by reading to the end, because the size the file reports is no help. If the kernel
    // wrote shorter entries, the test would stop here and not pass or fail for the wrong reason.
    ASSERT_GT(std::distance(std::istreambuf_iterator<char>(smaps), std::istreambuf_iterator<char>()), 2 * kMiB);
    struct stat info
    {
    };
    ASSERT_EQ(::stat("/proc/self/smaps", &info), 0);
    // The other half of the precondition: with a reported size of 0 a check made before reading
    // can't refuse the file.
    ASSERT_EQ(info.st_size, 0);

    QTemporaryDir folder;
    // Both names are needed, as text and Word files must each be held to the limit while they are
    // read.
    for (const QString& name : {u"grown.md"_s, u"grown.docx"_s}) {
        SCOPED_TRACE(name.toStdString());
        const QString path = folder.filePath(name);
        ASSERT_TRUE(QFile::link(u"/proc/self/smaps"_s, path));
        // This message differs from kSizeRefusal, which shows that the refusal comes from counting
        // the bytes read and not from the reported size.
        EXPECT_EQ(outcomeOf(path), refused(u"导入文件过大。"_s));
    }
    ::munmap(mapping, size_t(page) * pages);
}

// Each Word paragraph ends in a line feed, even an empty one, and w:tab and w:br become a tab and
// a line feed. Elements count by their exact namespace, whatever the prefix.
TEST(LibraryDocumentImport, TakesTheTextOfWordParagraphs)
{
    const QByteArray ns = WordArchive::wordNamespace;
    struct Row
    {
        const char* name;
        QByteArray paragraphs;
        QString outcome;
    };
    // In the first row the last, empty paragraph accounts for the second line feed at the end. The
    // namespace rows differ from the real one by a final slash or by case, and both are ignored.
    // The declaration check looks at the raw text, so "<!ENTITY" is refused even inside CDATA,
    // where a parser would see plain characters; the bytes C4 B1 are the dotless i.
    const Row rows[] = {
        {"paragraphs, runs, a tab and a break",
         R"(<w:p><w:r><w:t>第一段</w:t></w:r><w:r><w:t xml:space="preserve"> 接着 </w:t></w:r></w:p>)"
         R"(<w:p><w:pPr><w:jc w:val="left"/></w:pPr><w:r><w:t>一</w:t><w:tab/><w:t>二</w:t><w:br/><w:t>三</w:t></w:r></w:p>)"
         "<w:p/>",
         imported(u"第一段 接着 \n一\t二\n三\n\n"_s)},
        {"deleted text and field instructions",
         "<w:p><w:del><w:r><w:delText>删去</w:delText></w:r></w:del><w:r><w:instrText> PAGE </w:instrText></w:r>"
         "<w:r><w:t>保留</w:t></w:r></w:p>",
         imported(u"保留\n"_s)},
        {"elements of other namespaces or of none",
         R"(<w:p><o:t xmlns:o="urn:other">外</o:t><t>无</t><o:p xmlns:o="urn:other"/>)"
         R"(<x:t xmlns:x="http://schemas.openxmlformats.org/wordprocessingml/2006/main/">斜线</x:t>)"
         R"(<x:t xmlns:x="HTTP://SCHEMAS.OPENXMLFORMATS.ORG/WORDPROCESSINGML/2006/MAIN">大写</x:t>)"
         "<q:r xmlns:q=\"" +
             ns + "\"><q:t>别的前缀</q:t></q:r></w:p>",
         imported(u"别的前缀\n"_s)},
        {"white space, CDATA and references",
         R"(<w:p><w:r><w:t xml:space="preserve">  </w:t><w:t><![CDATA[a<b & c]]></w:t><w:t>&amp;&#x6587;&lt;</w:t>)"
         "</w:r></w:p>",
         imported(u"  a<b & c&文<\n"_s)},
        {"a comment that says DOCTYPE", "<!-- DOCTYPE --><w:p><w:r><w:t>x</w:t></w:r></w:p>", imported(u"x\n"_s)},
        {"ENTITY in a CDATA section", "<w:p><w:r><w:t><![CDATA[<!ENTITY]]></w:t></w:r></w:p>", kEntityRefusal},
        {"a dotless i upper-cases to I", "<w:p><w:r><w:t><![CDATA[<!ent\xC4\xB1ty]]></w:t></w:r></w:p>",
         kEntityRefusal},
        {"only paragraphs", "<w:p/><w:p></w:p>", kBlankRefusal},
        {"unclosed", "<w:p><w:r><w:t>半", kMalformedRefusal},
        {"an undeclared entity", "<w:p><w:r><w:t>&nbsp;</w:t></w:r></w:p>", kMalformedRefusal},
    };
    QTemporaryDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcomeOf(wordFile(folder, u"a.docx"_s, WordArchive::document(row.paragraphs))), row.outcome);
    }
}

// The expected message tells which stage refused: kEntityRefusal comes from the check on the raw
// text, kMalformedRefusal from a later step.
TEST(LibraryDocumentImport, RefusesDeclarationsInAnyCaseAndEncodingBeforeParsing)
{
    const QString paragraphs = u"<w:p><w:r><w:t>正文</w:t></w:r></w:p>"_s;
    // Carries no XML declaration, because one may stand only at the very start and each row puts
    // its own prefix there. It is a QString so that it can be encoded as UTF-8 or as UTF-16.
    const QString body = u"<w:document xmlns:w=\""_s + QLatin1StringView(WordArchive::wordNamespace) +
                         u"\"><w:body>"_s + paragraphs + u"</w:body></w:document>"_s;
    const QString utf16Declaration = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"_s;
    struct Row
    {
        const char* name;
        QByteArray part;
        QString outcome;
    };
    // An entity declaration outside a doctype isn't well-formed, so a parser would call the third
    // row malformed. Getting kEntityRefusal instead proves that the check runs before parsing.
    const Row rows[] = {
        {"doctype in lower case", "<?xml version=\"1.0\"?><!doctype w:document>" + body.toUtf8(), kEntityRefusal},
        {"doctype in mixed case", "<!DocType w:document>" + body.toUtf8(), kEntityRefusal},
        {"an entity in mixed case", "<!eNtItY x \"y\">" + body.toUtf8(), kEntityRefusal},
        {"doctype in UTF-16", utf16(utf16Declaration + u"<!DOCTYPE w:document>"_s + body, QStringConverter::Utf16LE),
         kEntityRefusal},
        // The check sees "<!\uFEFFDOCTYPE", the parser a malformed declaration.
        {"a byte-order mark after <!", QByteArray("<!\xEF\xBB\xBF") + "DOCTYPE w:document>" + body.toUtf8(),
         kMalformedRefusal},
        {"a part in UTF-16", utf16(utf16Declaration + body, QStringConverter::Utf16BE), imported(u"正文\n"_s)},
        {"an empty part", "", kMalformedRefusal},
    };
    QTemporaryDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcomeOf(wordFile(folder, u"a.docx"_s, row.part)), row.outcome);
    }
}

TEST(LibraryDocumentImport, RefusesNestingDeeperThanAThousandElements)
{
    // The document and body elements, then `depth` - 2 more, the innermost a text element.
    const auto nested = [](int depth) {
        // Document, body and text element make three, so depth - 3 paragraphs fill up the rest:
        // 997 of them for a depth of 1000.
        return WordArchive::document(QByteArray("<w:p>").repeated(depth - 3) + "<w:t>深</w:t>" +
                                     QByteArray("</w:p>").repeated(depth - 3));
    };
    QTemporaryDir folder;
    // The text stands in the innermost paragraph and each of the 997 closing paragraphs adds a
    // line feed after it.
    EXPECT_EQ(outcomeOf(wordFile(folder, u"a.docx"_s, nested(1000))), imported(u"深"_s + QString(997, u'\n')));
    EXPECT_EQ(outcomeOf(wordFile(folder, u"b.docx"_s, nested(1001))), kMalformedRefusal);
}

TEST(LibraryDocumentImport, TakesTheOneBodyPartOfAnArchiveByItsExactName)
{
    const QByteArray body = WordArchive::document("<w:p><w:r><w:t>正文</w:t></w:r></w:p>");
    const QByteArray other = WordArchive::document("<w:p><w:r><w:t>别的</w:t></w:r></w:p>");
    const QString text = imported(u"正文\n"_s);
    // Two entries of one name: libzip won't write them, so the second's name is changed in the archive's bytes.
    QByteArray twice = WordArchive::zip({{"word/document.xml", body, true}, {"word/document.xmX", other, true}});
    // The two names are equally long, so the offsets and lengths recorded in the archive stay
    // right. A ZIP checksum covers an entry's data, not its name.
    twice.replace("word/document.xmX", "word/document.xml");
    // A damaged stored part: one byte of its text changed, its CRC not.
    QByteArray damaged = WordArchive::zip({{"word/document.xml", body, true}});
    // Being stored, the text lies uncompressed in the archive, where replace can find it. The new
    // text has as many bytes as the old, so sizes and offsets still hold and the checksum alone
    // gives the damage away.
    damaged.replace("正文", "正攵");
    // Content type, relations, an image around the part.
    const std::vector<Entry> complete{{"[Content_Types].xml", "<Types/>"},
                                      {"word/_rels/document.xml.rels", "<Relationships/>"},
                                      {"word/media/image1.png", QByteArray(5000, '\x89'), true},
                                      {"word/document.xml", body}};
    // Contains the part's name, so that a search for the name in the file's bytes wouldn't be
    // enough to accept it.
    const QByteArray plain = "word/document.xml: not a zip archive";
    struct Row
    {
        const char* name;
        QByteArray file;
        QString outcome;
    };
    // The name must match exactly: a leading slash, a step up or another case isn't normalised
    // into a match. Two parts of the right name are refused instead of one being picked.
    const Row rows[] = {
        {"among other parts", WordArchive::zip(complete), text},
        {"stored", WordArchive::zip({{"word/document.xml", body, true}}), text},
        {"no body part", WordArchive::zip({{"word/styles.xml", body}}), kNoBodyRefusal},
        {"a text file named .docx", plain, kNoBodyRefusal},
        {"an empty file", "", kNoBodyRefusal},
        {"only ../word/document.xml", WordArchive::zip({{"../word/document.xml", body}}), kNoBodyRefusal},
        {"only /word/document.xml", WordArchive::zip({{"/word/document.xml", body}}), kNoBodyRefusal},
        {"only Word/Document.xml", WordArchive::zip({{"Word/Document.xml", body}}), kNoBodyRefusal},
        {"the body part twice", twice, kNoBodyRefusal},
        {"a CRC that doesn't match", damaged, kNoBodyRefusal},
    };
    // A ZIP holds each entry's name twice, in its local header and in the central directory, so
    // two entries give four. Fewer would mean that the renaming failed and the row tested
    // something else.
    ASSERT_TRUE(twice.count("word/document.xml") == 4);
    QTemporaryDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcomeOf(fileWith(folder, u"a.docx"_s, row.file)), row.outcome);
    }
}

TEST(LibraryDocumentImport, RefusesAnEncryptedBodyPart)
{
    // The second argument asks about encrypting, not decrypting. Without AES support the archive
    // couldn't be built, so the test is skipped.
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        GTEST_SKIP() << "this libzip can't encrypt";
    QTemporaryDir folder;
    const QByteArray body = WordArchive::document("<w:p><w:r><w:t>机密</w:t></w:r></w:p>");
    const QString path = fileWith(folder, u"a.docx"_s, WordArchive::zip({{"word/document.xml", body, false, true}}));
    EXPECT_EQ(outcomeOf(path), kNoBodyRefusal);
}

TEST(LibraryDocumentImport, StopsReadingTheBodyPartPast4MiB)
{
    const QByteArray start = WordArchive::document("<w:p><w:r><w:t>正文</w:t></w:r></w:p>");
    // White space after the document element is well-formed.
    const auto padded = [&](qint64 size) -> QByteArray { return start + QByteArray(size - start.size(), ' '); };
    QTemporaryDir folder;
    // At 4,194,304 bytes the part is still taken whole, and the padding adds nothing to the text.
    EXPECT_EQ(outcomeOf(wordFile(folder, u"a.docx"_s, padded(4 * kMiB))), imported(u"正文\n"_s));
    EXPECT_EQ(outcomeOf(wordFile(folder, u"b.docx"_s, padded(4 * kMiB + 1))), kBodyTooLargeRefusal);
    // 100 MB that deflate to about 100 KB: refused as soon as 4 MiB have come out.
    const QString bomb = wordFile(folder, u"c.docx"_s, padded(100'000'000));
    // Makes sure that the archive itself passes the 2 MiB limit on files, so the refusal below can
    // come only from the unpacked size.
    ASSERT_LT(QFileInfo(bomb).size(), 2 * kMiB);
    EXPECT_EQ(outcomeOf(bomb), kBodyTooLargeRefusal);
}

TEST(LibraryDocumentImport, ReadsTheArchiveOfItsOwnNameNotOneItsNameMatchesAsAPattern)
{
    QTemporaryDir folder;
    // Read as a wildcard pattern, [1] is a set holding the character 1, so this name would match
    // 报告1.docx and not itself.
    const QString bracketed =
        wordFile(folder, u"报告[1].docx"_s, WordArchive::document("<w:p><w:r><w:t>方括号</w:t></w:r></w:p>"));
    const QString plain =
        wordFile(folder, u"报告1.docx"_s, WordArchive::document("<w:p><w:r><w:t>无括号</w:t></w:r></w:p>"));
    // Both files exist by now, so a lookup by pattern would return the other file's text here
    // instead of failing.
    EXPECT_EQ(outcomeOf(bracketed), imported(u"方括号\n"_s));
    EXPECT_EQ(outcomeOf(plain), imported(u"无括号\n"_s));
}

// The crafted parts, and parts that look like them where nothing counts: each read or refused within
// the read's time, the refusal being the malformed one.
TEST(LibraryDocumentImport, RefusesMoreAttributesOnAnElementThanWordWritesBeforeParsing)
{
    // The bounds are taken from the importer, so the rows move along when a bound is changed.
    const int bound = LibraryDocumentImport::maximumAttributesPerElement;
    const int namespaces = LibraryDocumentImport::maximumNamespaceDeclarationsInScope;
    const QString text = imported(u"x\n"_s);
    // What looks like attributes to a scan that doesn't follow the markup: in a comment, a processing instruction, a
    // quoted value and a CDATA section, each with the '>' and '/' that end tags.
    QByteArray lookalikes;
    // Runs up to and including the bound, which makes one more than is allowed: counting them on
    // any of the hiding places would refuse the file.
    for (int i = 0; i <= bound; ++i)
        lookalikes += plainAttribute(i);
    // Single quotes let the whole list stand inside a double-quoted attribute value.
    const QByteArray quoted = QByteArray(lookalikes).replace('"', '\'');
    // Only two real paragraphs remain: the first is empty and gives a line feed, the second gives
    // "x" and another. The quoted value has no '<', which XML forbids there.
    const QByteArray hidden = "<!-- <w:p" + lookalikes + "> /> --><?pi <w:p" + lookalikes + "/> ?>" +
                              "<w:p w:x=\"> /> w:p" + quoted + "/>\"/>" + "<w:p><w:r><w:instrText><![CDATA[<w:p" +
                              lookalikes + "/>]]></w:instrText><w:t>x</w:t></w:r></w:p>";
    const QString utf16Declaration = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>"_s;
    struct Row
    {
        const char* name;
        QByteArray part;
        QString outcome;
    };
    // The UTF-16 bomb is built at 2 MiB less 100 characters because encoding doubles it; the 200
    // bytes this saves leave room for the mark and the declaration under 4 MiB. In the nested row
    // two halves of an even bound plus the document element's own declaration go one over, while
    // closed elements no longer count.
    const Row rows[] = {
        {"the attribute bomb", bodyWithAttributes(plainAttribute), kMalformedRefusal},
        {"the namespace bomb", bodyWithAttributes(namespaceDeclaration), kMalformedRefusal},
        {"the attribute bomb in UTF-16",
         utf16(utf16Declaration + QString::fromLatin1(bodyWithAttributes(plainAttribute, 2 * kMiB - 100)),
               QStringConverter::Utf16LE),
         kMalformedRefusal},
        {"as many attributes as the bound", elementsWithAttributes(1, bound, plainAttribute), text},
        {"one more", elementsWithAttributes(1, bound + 1, plainAttribute), kMalformedRefusal},
        // The document element declares the Word namespace.
        {"as many declarations in scope as the bound", elementsWithAttributes(1, namespaces - 1, namespaceDeclaration),
         text},
        {"one more over nested elements", elementsWithAttributes(2, namespaces / 2, namespaceDeclaration, true),
         kMalformedRefusal},
        {"declarations of closed elements", elementsWithAttributes(3, namespaces - 1, namespaceDeclaration), text},
        {"lookalikes in comments, instructions, values and CDATA", WordArchive::document(hidden), imported(u"\nx\n"_s)},
        {"a declared encoding other than the one read", WordArchive::document(kParagraph).replace("UTF-8", "UTF-7"),
         kMalformedRefusal},
        {"UTF-8 declared in lower case", WordArchive::document(kParagraph).replace("UTF-8", "utf-8"), text},
        {"UTF-16 declared in one byte order, markup in the other",
         WordArchive::splitByteOrder(elementsWithAttributes(1, 5000, plainAttribute)), kMalformedRefusal},
        {"the same within the bound", WordArchive::splitByteOrder(elementsWithAttributes(1, 10, plainAttribute)),
         kMalformedRefusal},
        {"UTF-16 declared without a byte-order mark",
         QByteArray(QStringEncoder(QStringConverter::Utf16LE)
                        .encode(QString::fromLatin1(WordArchive::document(kParagraph).replace("UTF-8", "UTF-16")))),
         kMalformedRefusal},
        {"UTF-16LE declared without a byte-order mark",
         QByteArray(QStringEncoder(QStringConverter::Utf16LE)
                        .encode(QString::fromLatin1(WordArchive::document(kParagraph).replace("UTF-8", "UTF-16LE")))),
         text},
    };
    QTemporaryDir folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path =
            fileWith(folder, u"a.docx"_s,
                     WordArchive::zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", row.part}}));
        // Started after the archive is written, so building the crafted part isn't charged to the
        // import.
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(outcomeOf(path), row.outcome);
        EXPECT_LT(timer.elapsed(), 2000);
    }
}

TEST(LibraryDocumentImport, RefusesAWordFileStillBeingReadWhenItsTimeIsUp)
{
    QTemporaryDir folder;
    // Small enough to pass each size limit, so that time alone can refuse it.
    const QString path = wordFile(folder, u"a.docx"_s, WordArchive::document(kParagraph.repeated(1000)));
    // The read of 7,000 tokens looks at the clock once before each: a millisecond a look outlasts its 2 s.
    EXPECT_EQ(outcomeOf(path, {}, SteppingClock(std::chrono::milliseconds(1))), kTooComplexRefusal);
    // The same file at a tenth of the step: 7,000 looks of 0.1 ms add up to 0.7 s, inside the
    // limit, so it is read to the end.
    EXPECT_EQ(outcomeOf(path, {}, SteppingClock(std::chrono::microseconds(100))), imported(u"x\n"_s.repeated(1000)));
}

TEST(LibraryDocumentImport, StopsAWordFileSoonAfterTheReadIsCancelled)
{
    QTemporaryDir folder;
    const QString path = wordFile(folder, u"a.docx"_s, WordArchive::document(kParagraph.repeated(1000)));
    // Cancelled at the clock's hundredth reading, well inside the body part.
    CancellationSource source;
    int readings = 0;
    // A step of zero keeps the time limit out of play, which leaves cancellation as the only thing
    // that can stop the read.
    const SteppingClock clock(std::chrono::nanoseconds(0), [&] {
        if (++readings == 100)
            source.cancel();
    });
    EXPECT_EQ(outcomeOf(path, source.token(), clock), u"cancelled"_s);
    // No further reading after the hundredth means that the import noticed the cancellation before
    // its next look at the clock, some fourteen paragraphs into the thousand.
    EXPECT_EQ(readings, 100);
}

} // namespace
