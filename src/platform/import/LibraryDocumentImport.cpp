#include "platform/import/LibraryDocumentImport.h"

#include "domain/core/CancellationError.h"
#include "domain/core/TextCharacters.h"

#include "domain/library/LibraryFailure.h"
#include "platform/core/CPointer.h"
#include "platform/storage/BoundedFile.h"
#include "platform/storage/StorageError.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <zip.h>

namespace LibraryDocumentImport {

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr char kWordPartName[] = "word/document.xml";
constexpr QStringView kWordNamespace = u"http://schemas.openxmlformats.org/wordprocessingml/2006/main";

enum class Kind { text, word, other };

LibraryFailure missingWordBody()
{
    return LibraryFailure::invalid(u"Word文件缺少有效正文。"_s);
}

LibraryFailure wrongKind()
{
    return LibraryFailure::invalid(u"请选择Markdown、TXT或DOCX文件。"_s);
}

LibraryFailure malformedWordBody()
{
    return LibraryFailure::invalid(u"Word正文格式无效。"_s);
}

// Where a Word file's read must stop: the user gave up on it, or its time is up.
class ReadLimit
{
public:
    ReadLimit(const CancellationToken& cancellation, const Clock& clock)
        : m_cancellation(cancellation), m_clock(clock), m_deadline(clock.monotonicNow() + maximumWordReadTime)
    {}

    void check() const
    {
        if (m_cancellation.isCancelled())
            throw CancellationError();
        if (m_clock.monotonicNow() > m_deadline)
            throw LibraryFailure::invalid(u"Word正文过于复杂，无法导入。"_s);
    }

private:
    const CancellationToken& m_cancellation;
    const Clock& m_clock;
    const std::chrono::nanoseconds m_deadline;
};

// By the last extension of the file's name; a name that only begins with a dot has none.
Kind kindOf(const QString& path)
{
    const QStringView name = QStringView(path).sliced(path.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return Kind::other;
    const QString extension = name.sliced(dot + 1).toString().toLower();
    if (extension == u"md" || extension == u"txt")
        return Kind::text;
    if (extension == u"docx")
        return Kind::word;
    return Kind::other;
}

bool hasUnpairedSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

QString withoutByteOrderMark(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

// UTF-8, else UTF-16 in the order of the byte-order mark it begins with.
QString decodedText(const QByteArray& bytes)
{
    // Stateless: a sequence cut off at the end is an error, not input left pending. The mark stays in the decoded
    // text, so that exactly one U+FEFF is dropped whatever follows it.
    const QStringConverter::Flags flags = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    QStringDecoder utf8(QStringConverter::Utf8, flags);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return withoutByteOrderMark(std::move(text));
    const bool littleEndian = bytes.startsWith("\xFF\xFE");
    // Qt's UTF-16 decoder flags neither a byte left over nor an unpaired surrogate.
    if ((littleEndian || bytes.startsWith("\xFE\xFF")) && bytes.size() % 2 == 0) {
        QStringDecoder utf16(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE, flags);
        text = utf16.decode(bytes);
        if (!utf16.hasError() && !hasUnpairedSurrogate(text))
            return withoutByteOrderMark(std::move(text));
    }
    throw LibraryFailure::invalid(u"文件编码无效，请使用UTF-8或UTF-16。"_s);
}

struct ZipError
{
    zip_error_t error;
    ZipError() { zip_error_init(&error); }
    ~ZipError() { zip_error_fini(&error); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
};

using ZipArchive = CPointer<zip_t, zip_discard>;
using ZipEntry = CPointer<zip_file_t, zip_fclose>;

// The bytes of the archive's one entry named exactly "word/document.xml", in memory: no other process, and a name
// that is never taken as a pattern.
QByteArray wordPart(const QByteArray& archive, const ReadLimit& limit)
{
    ZipError error;
    zip_source_t* source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error.error);
    if (!source)
        throw std::bad_alloc();
    const ZipArchive zip(zip_open_from_source(source, ZIP_RDONLY, &error.error));
    if (!zip) {
        zip_source_free(source);
        throw missingWordBody();
    }
    // Of several entries of one name, readers take different ones: which text is the body would be a guess.
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    zip_int64_t index = -1;
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(zip.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (name && std::strcmp(name, kWordPartName) == 0) {
            if (index >= 0)
                throw missingWordBody();
            index = i;
        }
    }
    if (index < 0)
        throw missingWordBody();
    // Fails for an encrypted entry or an unknown method; a CRC mismatch fails the read that reaches the end.
    const ZipEntry entry(zip_fopen_index(zip.get(), zip_uint64_t(index), 0));
    if (!entry)
        throw missingWordBody();

    QByteArray part;
    // The declared size is a hint only: the bytes are counted as they come.
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
        part.reserve(qsizetype(std::min<zip_uint64_t>(stat.size, maximumWordPartBytes) + wordReadChunkBytes));
    for (;;) {
        limit.check();
        const qsizetype filled = part.size();
        part.resize(filled + wordReadChunkBytes);
        const zip_int64_t count = zip_fread(entry.get(), part.data() + filled, zip_uint64_t(wordReadChunkBytes));
        if (count < 0)
            throw missingWordBody();
        part.truncate(filled + qsizetype(count));
        if (count == 0)
            return part;
        if (part.size() > maximumWordPartBytes)
            throw LibraryFailure::invalid(u"Word正文过大。"_s);
    }
}

enum class Match { yes, no, undecided };

Match matchesDeclarationWord(QStringView upper)
{
    bool undecided = false;
    for (const QStringView word : {QStringView(u"DOCTYPE"), QStringView(u"ENTITY")}) {
        if (upper.startsWith(word))
            return Match::yes;
        undecided = undecided || word.startsWith(upper);
    }
    return undecided ? Match::undecided : Match::no;
}

// Whether the text from `from` on, as the entity check sees the whole part (decoded as UTF-8 with invalid sequences
// replaced, NUL characters dropped, upper-cased), begins with "DOCTYPE" or "ENTITY". Decodes only as far as that
// takes: mostly a byte or two.
bool beginsDeclarationWord(const char* from, const char* end)
{
    QString upper;
    const char* at = from;
    // An ASCII byte is that character, cased as ASCII; a NUL is dropped.
    for (; at < end && static_cast<unsigned char>(*at) < 0x80; ++at) {
        if (*at == '\0')
            continue;
        upper += QChar(char16_t(*at >= 'a' && *at <= 'z' ? *at - 'a' + 'A' : *at));
        const Match match = matchesDeclarationWord(upper);
        if (match != Match::undecided)
            return match == Match::yes;
    }
    // From the first other byte on, a stateful decoder: a sequence cut at a chunk's end waits for the next chunk, as
    // in one pass over the whole part. A byte-order mark here is a character like any other, not one to skip.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    constexpr qsizetype chunk = 16;
    for (; at < end; at += std::min<qsizetype>(chunk, end - at)) {
        QString text = decoder.decode(QByteArrayView(at, std::min<qsizetype>(chunk, end - at)));
        text.remove(QChar(0));
        // Upper-casing maps each character by itself (ß becomes SS, ı becomes I), so chunks may be cased apart.
        upper += text.toUpper();
        const Match match = matchesDeclarationWord(upper);
        if (match != Match::undecided)
            return match == Match::yes;
    }
    return false;
}

// Whether the part, decoded as UTF-8 with invalid sequences replaced, NUL characters dropped and upper-cased, holds
// "<!DOCTYPE" or "<!ENTITY" (the NULs are those of UTF-16). Upper-casing megabytes is slow, and the words only count
// after a literal "<!", which a '<' and a '!' byte make, with nothing but NUL bytes between: only what follows each is
// decoded and cased.
bool declaresEntities(const QByteArray& data)
{
    const char* const end = data.constData() + data.size();
    const char* at = data.constData();
    while (at < end) {
        const auto* open = static_cast<const char*>(std::memchr(at, '<', size_t(end - at)));
        if (!open)
            return false;
        at = open + 1;
        while (at < end && *at == '\0')
            ++at;
        if (at < end && *at == '!' && beginsDeclarationWord(at + 1, end))
            return true;
    }
    return false;
}

bool isXmlSpace(char32_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

// A pass over the part's markup, in time linear in its size, before Qt's reader sees it: that reader compares each
// attribute of an element with every earlier one and looks prefixes up through every namespace declaration in scope,
// so a part of a few megabytes can keep it busy for minutes. Refuses more attributes on one element, or namespace
// declarations in scope, than the bounds, and a declared encoding other than the one the part was decoded in. Follows
// the markup as XML does (comments, CDATA sections, processing instructions and quoted values hide what looks like a
// tag) and checks no more of it: what it can't follow is no well-formed XML, which the reader refuses too. Stops where
// the markup is cut off; the reader refuses that as well. It reads the very text the reader reads.
class MarkupScan
{
public:
    using Unit = char16_t;
    using View = std::u16string_view;

    // `encodings`: the names, lower-case without '-' and '_', an encoding declaration may give. `byteOrderMarked`:
    // the part began with a byte-order mark.
    MarkupScan(View markup, std::vector<std::string_view> encodings, bool byteOrderMarked)
        : m_markup(markup), m_encodings(std::move(encodings)), m_byteOrderMarked(byteOrderMarked)
    {}

    void run()
    {
        checkDeclaredEncoding();
        size_t at = 0;
        while ((at = m_markup.find(Unit('<'), at)) != View::npos) {
            const View rest = m_markup.substr(at);
            if (startsWith(rest, "<!--"))
                at = after(at + 4, "-->");
            else if (startsWith(rest, "<![CDATA["))
                at = after(at + 9, "]]>");
            else if (startsWith(rest, "<?"))
                at = after(at + 2, "?>");
            else if (startsWith(rest, "<!"))
                // Declarations were refused before; nothing else begins so in XML.
                throw malformedWordBody();
            else if (startsWith(rest, "</"))
                at = endTag(at + 2);
            else
                at = startTag(at + 1);
        }
    }

private:
    static bool startsWith(View text, std::string_view ascii)
    {
        return text.size() >= ascii.size() &&
               std::equal(ascii.begin(), ascii.end(), text.begin(), [](char a, Unit u) { return Unit(a) == u; });
    }

    static std::u16string units(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

    // Past the first `ascii` from `from` on; npos when there is none.
    size_t after(size_t from, std::string_view ascii) const
    {
        const size_t found = m_markup.find(units(ascii), from);
        return found == View::npos ? found : found + ascii.size();
    }

    Unit at(size_t index) const { return m_markup[index]; }

    size_t skipSpace(size_t from) const
    {
        while (from < m_markup.size() && isXmlSpace(char32_t(at(from))))
            ++from;
        return from;
    }

    size_t endTag(size_t from)
    {
        const size_t close = m_markup.find(Unit('>'), from);
        if (close == View::npos)
            return close;
        if (!m_open.empty()) {
            m_inScope -= m_open.back();
            m_open.pop_back();
        }
        return close + 1;
    }

    size_t startTag(size_t from)
    {
        const size_t size = m_markup.size();
        size_t i = from;
        while (i < size && !isXmlSpace(char32_t(at(i))) && at(i) != Unit('>') && at(i) != Unit('/'))
            ++i;
        int attributes = 0;
        int declarations = 0;
        for (;;) {
            i = skipSpace(i);
            if (i >= size)
                return View::npos;
            if (at(i) == Unit('>')) {
                m_open.push_back(declarations);
                return i + 1;
            }
            // An empty element: its declarations go out of scope with it.
            if (at(i) == Unit('/')) {
                m_inScope -= declarations;
                return i + 1;
            }
            const size_t name = i;
            while (i < size && !isXmlSpace(char32_t(at(i))) && at(i) != Unit('=') && at(i) != Unit('>') &&
                   at(i) != Unit('/'))
                ++i;
            const View attributeName = m_markup.substr(name, i - name);
            i = skipSpace(i);
            if (i < size && (attributeName.empty() || at(i) != Unit('=')))
                throw malformedWordBody();
            i = skipSpace(i + 1);
            if (i >= size)
                return View::npos;
            const Unit quote = at(i);
            if (quote != Unit('"') && quote != Unit('\''))
                throw malformedWordBody();
            i = m_markup.find(quote, i + 1);
            if (i == View::npos)
                return i;
            ++i;
            if (++attributes > maximumAttributesPerElement)
                throw malformedWordBody();
            if (attributeName == View(units("xmlns")) || startsWith(attributeName, "xmlns:")) {
                ++declarations;
                if (++m_inScope > maximumNamespaceDeclarationsInScope)
                    throw malformedWordBody();
            }
        }
    }

    // The encoding an XML declaration at the start names, if any.
    void checkDeclaredEncoding() const
    {
        if (!startsWith(m_markup, "<?xml") || m_markup.size() < 6 || !isXmlSpace(char32_t(at(5))))
            return;
        const size_t end = after(5, "?>");
        const View declaration = m_markup.substr(0, end == View::npos ? m_markup.size() : end);
        const std::u16string keyword = units("encoding");
        const size_t found = declaration.find(keyword);
        if (found == View::npos)
            return;
        size_t i = skipSpace(found + keyword.size());
        if (i >= declaration.size() || at(i) != Unit('='))
            return;
        i = skipSpace(i + 1);
        if (i >= declaration.size() || (at(i) != Unit('"') && at(i) != Unit('\'')))
            return;
        const size_t close = declaration.find(at(i), i + 1);
        if (close == View::npos)
            return;
        std::string name;
        for (size_t k = i + 1; k < close; ++k) {
            const Unit unit = at(k);
            if (unit == Unit('-') || unit == Unit('_'))
                continue;
            if (char32_t(unit) >= 0x80)
                throw malformedWordBody();
            const char c = char(unit);
            name += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        }
        if (std::find(m_encodings.begin(), m_encodings.end(), name) == m_encodings.end())
            throw malformedWordBody();
        // Without a byte order of its own, XML wants the mark; a reader that went by the declaration alone would
        // guess the order, and read other characters than these.
        if ((name == "utf16" || name == "utf32") && !m_byteOrderMarked)
            throw malformedWordBody();
    }

    const View m_markup;
    const std::vector<std::string_view> m_encodings;
    const bool m_byteOrderMarked;
    // The namespace declarations of each open element.
    std::vector<int> m_open;
    qint64 m_inScope = 0;
};

// The part as text, decoded once for the scan and the reader alike: by its byte-order mark, else by how its first
// characters look in UTF-16 or UTF-32, else as UTF-8. Given bytes, Qt's reader would switch to the encoding the
// declaration names and could read other characters than any scan saw. Then the markup scan over that text. A part
// that does not decode cleanly is malformed.
QString checkedText(const QByteArray& data)
{
    const QStringConverter::Encoding encoding =
        QStringConverter::encodingForData(data, u'<').value_or(QStringConverter::Utf8);
    std::vector<std::string_view> names;
    qsizetype unit = 2;
    switch (encoding) {
    case QStringConverter::Utf16:
        names = {"utf16", "utf16le", "utf16be"};
        break;
    case QStringConverter::Utf16LE:
        names = {"utf16", "utf16le"};
        break;
    case QStringConverter::Utf16BE:
        names = {"utf16", "utf16be"};
        break;
    case QStringConverter::Utf32:
        names = {"utf32", "utf32le", "utf32be"};
        unit = 4;
        break;
    case QStringConverter::Utf32LE:
        names = {"utf32", "utf32le"};
        unit = 4;
        break;
    case QStringConverter::Utf32BE:
        names = {"utf32", "utf32be"};
        unit = 4;
        break;
    default:
        names = {"utf8"};
        unit = 1;
        break;
    }
    const bool byteOrderMarked = data.startsWith("\xEF\xBB\xBF") || data.startsWith("\xFF\xFE") ||
                                 data.startsWith("\xFE\xFF") || data.startsWith(QByteArrayView("\0\0\xFE\xFF", 4));
    // The mark is dropped; Qt's UTF-16 decoder flags neither a byte left over nor an unpaired surrogate.
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError() || data.size() % unit != 0 || hasUnpairedSurrogate(text))
        throw malformedWordBody();
    MarkupScan(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())),
               std::move(names), byteOrderMarked)
        .run();
    return text;
}

// The body text of the part, from the parser's events: the characters inside WordprocessingML text elements, a tab
// for each tab element, a line feed for each break and at the end of each paragraph. Other elements, field
// instructions and deleted text among them, contribute nothing.
class WordText
{
public:
    QString result;
    int textDepth = 0;

    void startElement(QStringView namespaceUri, QStringView name)
    {
        if (namespaceUri != kWordNamespace)
            return;
        if (name == u"t")
            ++textDepth;
        else if (name == u"tab")
            result += u'\t';
        else if (name == u"br")
            result += u'\n';
    }

    void endElement(QStringView namespaceUri, QStringView name)
    {
        if (namespaceUri != kWordNamespace)
            return;
        if (name == u"t")
            textDepth = std::max(textDepth - 1, 0);
        else if (name == u"p")
            result += u'\n';
    }

    void characters(QStringView text)
    {
        if (textDepth > 0)
            result += text;
    }
};

bool isBlank(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

bool longerInUtf8Than(QStringView text, qint64 limit)
{
    // Each UTF-16 unit takes one to three bytes (a pair four).
    if (text.size() > limit)
        return true;
    if (text.size() * 3 <= limit)
        return false;
    return TextCharacters::utf8Length(text) > limit;
}

} // namespace

namespace {

QString wordTextWithin(const QByteArray& data, const ReadLimit& limit)
{
    if (declaresEntities(data))
        throw LibraryFailure::invalid(u"Word正文含不支持的实体声明。"_s);
    // Given a text, the reader ignores the encoding the declaration names.
    QXmlStreamReader reader(checkedText(data));
    reader.setNamespaceProcessing(true);
    WordText text;
    int depth = 0;
    while (!reader.atEnd()) {
        // Between tokens: the scan has bounded what one token costs.
        limit.check();
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (++depth > maximumElementDepth)
                reader.raiseError(u"nested too deeply"_s);
            else
                text.startElement(reader.namespaceUri(), reader.name());
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            text.endElement(reader.namespaceUri(), reader.name());
            break;
        case QXmlStreamReader::Characters:
            text.characters(reader.text());
            break;
        default:
            break;
        }
    }
    // Premature end included: the text gathered so far is dropped.
    if (reader.hasError())
        throw malformedWordBody();
    return std::move(text.result);
}

} // namespace

QString wordText(const QByteArray& data, const CancellationToken& cancellation, const Clock& clock)
{
    return wordTextWithin(data, ReadLimit(cancellation, clock));
}

QString read(const QString& path, const CancellationToken& cancellation, const Clock& clock)
{
    const ReadLimit limit(cancellation, clock);
    const Kind kind = kindOf(path);
    const BoundedFile file = BoundedFile::read(path, maximumFileBytes);
    // The size first, then the kind, whatever the file holds.
    if (file.status == BoundedFile::Status::tooLarge && !file.grew)
        throw LibraryFailure::invalid(u"导入文件过大，请精简后重试。"_s);
    if (kind == Kind::other || file.status == BoundedFile::Status::notRegular)
        throw wrongKind();
    if (file.status == BoundedFile::Status::missing || file.status == BoundedFile::Status::unreadable)
        throw StorageError(u"无法读取文件"_s, path, qt_error_string(file.error));
    if (file.status == BoundedFile::Status::tooLarge)
        throw LibraryFailure::invalid(u"导入文件过大。"_s);

    const QString text =
        kind == Kind::word ? wordTextWithin(wordPart(file.bytes, limit), limit) : decodedText(file.bytes);
    if (isBlank(text))
        throw LibraryFailure::invalid(u"文件没有可导入的正文，原内容已保留。"_s);
    if (longerInUtf8Than(text, maximumTextBytes))
        throw LibraryFailure::invalid(u"导入正文过长。"_s);
    return text;
}

} // namespace LibraryDocumentImport
