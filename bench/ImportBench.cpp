// LibraryDocumentImport::read of the largest Word file it accepts (a 2 MiB archive: a stored image of random bytes
// and a body part just under 4 MiB of Word-like markup holding about 480 KB of text) against a bare baseline on the
// same file in the same run: reading it whole, libzip taking the body part out in one read, and QXmlStreamReader
// walking it to its end. The two alternate; medians and their ratio. Then where read's time goes, the main-thread
// cost of putting the text into a QPlainTextEdit on screen (what the editor does with an import), and read of a 5 MB
// Word file, which the size check refuses. Last, crafted body parts of the largest size: one element with as many
// attributes or namespace declarations as fit, against a plain part of the same size in the same run, and the
// costliest shapes within the bounds on attributes and declarations, each read or refused within the read's time.

#include "bench/BenchError.h"
#include "bench/PairedTimes.h"
#include "bench/RunsOption.h"
#include "domain/library/LibraryFailure.h"
#include "platform/import/LibraryDocumentImport.h"
#include "platform/import/WordArchive.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include <zip.h>

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kDefaultRuns = 21;
constexpr qint64 kLargestFile = LibraryDocumentImport::maximumFileBytes;
constexpr qint64 kBodyPartBytes = LibraryDocumentImport::maximumWordPartBytes - 100;
constexpr qint64 kTextBytes = 480'000;
constexpr qint64 kRefusedFile = 5'000'000;

constexpr std::array<const char*, 8> kSentences{
    "客户第一次咨询时，先确认需求和预算，再介绍合适的方案。",
    "如果客户说价格太高，先肯定他的顾虑，然后说明售后服务和质保的价值。",
    "每天上午十点前回复前一天晚上的留言，语气保持亲切、简洁。",
    "Customer asked about delivery times; we ship within 48 hours on working days.",
    "遇到投诉先道歉，记录订单号和问题描述，承诺二十四小时内给出处理结果。",
    "不要使用“最便宜”“绝对有效”这类说法，改用“性价比高”“效果因人而异”。",
    "Follow-up template: thank the customer, restate the agreed price, confirm the address.",
    "称呼客户时用“您”，结尾加一句“有任何问题随时联系我”。",
};

constexpr QByteArrayView kFiller = R"(<w:lang w:val="en-US" w:eastAsia="zh-CN"/>)";

// Run properties as Word writes them, with `fillers` more language tags to bring the markup to the wanted size.
QByteArray run(const QByteArray& text, qint64 fillers)
{
    QByteArray markup = R"(<w:r w:rsidRPr="00A72D15"><w:rPr><w:rFonts w:ascii="宋体" w:eastAsia="宋体" )"
                        R"(w:hAnsi="宋体" w:hint="eastAsia"/><w:sz w:val="24"/><w:szCs w:val="24"/>)";
    for (qint64 i = 0; i < fillers; ++i)
        markup += kFiller;
    return markup + "</w:rPr><w:t xml:space=\"preserve\">" + text + "</w:t></w:r>";
}

struct Document
{
    QByteArray part;
    QString text;
};

// About kTextBytes of text in paragraphs of three runs, each run with `fillers` tags, the first `longerRuns` one
// more; the part padded with white space after the document element to exactly kBodyPartBytes. Nothing when it
// doesn't fit.
Document document(qint64 fillers, qint64 longerRuns)
{
    Document result;
    QByteArray paragraphs;
    qint64 textBytes = 0;
    qint64 runs = 0;
    for (size_t n = 0; textBytes < kTextBytes; ++n) {
        paragraphs += R"(<w:p w:rsidR="00B31C4A" w:rsidRDefault="00B31C4A" w:rsidP="00C8D2E1"><w:pPr>)"
                      R"(<w:spacing w:after="120" w:line="360" w:lineRule="auto"/><w:ind w:firstLineChars="200" )"
                      R"(w:firstLine="480"/></w:pPr>)";
        for (size_t i = 0; i < 3; ++i) {
            const QByteArray sentence = kSentences[(n * 3 + i) % kSentences.size()];
            paragraphs += run(sentence, fillers + (runs++ < longerRuns ? 1 : 0));
            result.text += QString::fromUtf8(sentence);
            textBytes += sentence.size();
        }
        paragraphs += "</w:p>";
        result.text += u'\n';
        textBytes += 1;
    }
    result.part = WordArchive::document(paragraphs);
    if (result.part.size() > kBodyPartBytes)
        return {};
    result.part += QByteArray(kBodyPartBytes - result.part.size(), ' ');
    return result;
}

// The most filler that keeps the part within its size, so that little of it is padding.
Document largestDocument()
{
    for (qint64 fillers = 16; fillers >= 0; --fillers) {
        const Document candidate = document(fillers, 0);
        if (candidate.part.isEmpty())
            continue;
        const qint64 padding = candidate.part.size() - candidate.part.trimmed().size();
        return document(fillers, padding / kFiller.size());
    }
    throw BenchError(u"the text alone is larger than the body part"_s);
}

// A Word file of exactly `size` bytes: the part, deflated, and a stored image of random bytes filling the rest.
QByteArray wordFile(const QByteArray& part, qint64 size)
{
    std::mt19937 random(7);
    const auto archive = [&](qint64 imageBytes) {
        QByteArray image(imageBytes, Qt::Uninitialized);
        std::generate(image.begin(), image.end(), [&] { return char(random()); });
        return WordArchive::zip(
            {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", part}, {"word/media/image1.png", image, true}});
    };
    const qint64 first = archive(1000).size();
    const QByteArray bytes = archive(1000 + size - first);
    if (bytes.size() != size)
        throw BenchError(u"the archive came out at %1 bytes, not %2"_s.arg(bytes.size()).arg(size));
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw BenchError(u"cannot write "_s + path);
}

QByteArray bodyPartAlone(const QByteArray& archive)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.constData(), zip_uint64_t(archive.size()), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip)
        throw BenchError(u"libzip can't open the archive"_s);
    const zip_int64_t index = zip_name_locate(zip, "word/document.xml", 0);
    zip_stat_t stat;
    zip_file_t* entry = nullptr;
    if (index < 0 || zip_stat_index(zip, zip_uint64_t(index), 0, &stat) != 0 ||
        !(entry = zip_fopen_index(zip, zip_uint64_t(index), 0)))
        throw BenchError(u"libzip can't open the body part"_s);
    QByteArray part(qsizetype(stat.size), Qt::Uninitialized);
    const zip_int64_t count = zip_fread(entry, part.data(), stat.size);
    zip_fclose(entry);
    zip_discard(zip);
    if (count != zip_int64_t(stat.size))
        throw BenchError(u"libzip read the body part short"_s);
    return part;
}

qint64 walk(const QByteArray& part)
{
    QXmlStreamReader reader(part);
    qint64 tokens = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        ++tokens;
    }
    if (reader.hasError())
        throw BenchError(u"QXmlStreamReader: "_s + reader.errorString());
    return tokens;
}

// The baseline: the file read whole, the part taken out by libzip, the XML walked by QXmlStreamReader.
qint64 baseline(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw BenchError(u"cannot read "_s + path);
    return walk(bodyPartAlone(file.readAll()));
}

QByteArray plainAttribute(int i)
{
    return " a" + QByteArray::number(i, 16) + "=\"\"";
}

QByteArray namespaceDeclaration(int i)
{
    return " xmlns:n" + QByteArray::number(i, 16) + "=\"urn:n\"";
}

// As many paragraph elements with `perElement` attributes each as fit in `size`.
QByteArray elementsWithAttributes(int perElement, const std::function<QByteArray(int)>& attribute, qint64 size)
{
    QByteArray element = "<w:p";
    for (int i = 0; i < perElement; ++i)
        element += attribute(i);
    element += "/>";
    const QByteArray empty = WordArchive::document("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
    return WordArchive::document(element.repeated((size - empty.size()) / element.size()) +
                                 "<w:p><w:r><w:t>x</w:t></w:r></w:p>");
}

// Declarations of as many namespaces as the bound allows on the body element, the Word namespace first so that every
// look-up of its prefix passes all of them, then as many empty paragraphs as fit in `size`.
QByteArray declarationsInScope(qint64 size)
{
    QByteArray declarations;
    for (int i = 0; i < LibraryDocumentImport::maximumNamespaceDeclarationsInScope - 1; ++i)
        declarations += namespaceDeclaration(i);
    const QByteArray head =
        QByteArray("<w:document xmlns:w=\"") + WordArchive::wordNamespace + "\"><w:body" + declarations + ">";
    const QByteArray tail = "<w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>";
    return head + QByteArray("<w:p/>").repeated((size - head.size() - tail.size()) / 6) + tail;
}

// What read made of a file: "read" or the refusal's text.
QString outcomeOf(const QString& path)
{
    try {
        LibraryDocumentImport::read(path);
        return u"read"_s;
    } catch (const LibraryFailure& failure) {
        return failure.description();
    }
}

qint64 utf8Bytes(const QString& text)
{
    return text.toUtf8().size();
}

int runBench(int runs)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw BenchError(u"no temporary folder"_s);
    const Document largest = largestDocument();
    const QByteArray archive = wordFile(largest.part, kLargestFile);
    const QString path = folder.filePath(u"largest.docx"_s);
    writeFile(path, archive);
    const QString refusedPath = folder.filePath(u"refused.docx"_s);
    writeFile(refusedPath, wordFile(largest.part, kRefusedFile));

    QString text = LibraryDocumentImport::read(path);
    if (text != largest.text)
        throw BenchError(u"read gave another text than the one written"_s);

    const auto ours = [&] { text = LibraryDocumentImport::read(path); };
    const auto bare = [&] { baseline(path); };
    const PairedTimes::Series paired = PairedTimes::alternate(runs, ours, bare);
    const std::vector<double>& readMs = paired.ours;
    const std::vector<double>& baselineMs = paired.baseline;

    // Where read's time goes: the file, the archive, the XML (text, checks and all) against the bare walk.
    std::vector<double> fileMs;
    std::vector<double> unzipMs;
    std::vector<double> wordTextMs;
    std::vector<double> walkMs;
    for (int i = 0; i < runs; ++i) {
        QByteArray bytes;
        fileMs.push_back(PairedTimes::millisecondsOf([&] {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
        }));
        QByteArray part;
        unzipMs.push_back(PairedTimes::millisecondsOf([&] { part = bodyPartAlone(bytes); }));
        wordTextMs.push_back(PairedTimes::millisecondsOf([&] { LibraryDocumentImport::wordText(part); }));
        walkMs.push_back(PairedTimes::millisecondsOf([&] { walk(part); }));
    }

    // The editor's view on screen; each run starts from an empty one, as after opening a short document.
    QPlainTextEdit view;
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    std::vector<double> setMs;
    std::vector<double> paintMs;
    for (int i = 0; i < runs; ++i) {
        view.setPlainText(QString());
        QApplication::processEvents();
        setMs.push_back(PairedTimes::millisecondsOf([&] { view.setPlainText(text); }));
        paintMs.push_back(PairedTimes::millisecondsOf([&] { view.viewport()->repaint(); }));
    }

    std::vector<double> refusedMs;
    QString refusal;
    for (int i = 0; i < runs; ++i) {
        refusedMs.push_back(PairedTimes::millisecondsOf([&] {
            try {
                LibraryDocumentImport::read(refusedPath);
            } catch (const LibraryFailure& failure) {
                refusal = failure.description();
            }
        }));
    }

    std::printf("LibraryDocumentImport::read of the largest Word file accepted: %lld-byte file, %lld-byte body part, "
                "%lld bytes of text in %lld lines; %d runs each, alternating (median ms)\n",
                static_cast<long long>(archive.size()), static_cast<long long>(largest.part.size()),
                static_cast<long long>(utf8Bytes(text)), static_cast<long long>(text.count(u'\n')), runs);
    std::printf("  %-44s %8.2f\n", "read", PairedTimes::median(readMs));
    std::printf("  %-44s %8.2f\n", "baseline (read whole, libzip, XML walk)", PairedTimes::median(baselineMs));
    std::printf("  %-44s %8.2f\n", "ratio", PairedTimes::median(readMs) / PairedTimes::median(baselineMs));
    std::printf("\nThe steps alone (median ms)\n");
    std::printf("  %-44s %8.2f\n", "file read whole (QFile)", PairedTimes::median(fileMs));
    std::printf("  %-44s %8.2f\n", "libzip body part, one read", PairedTimes::median(unzipMs));
    std::printf("  %-44s %8.2f\n", "wordText (entity check, parse, text)", PairedTimes::median(wordTextMs));
    std::printf("  %-44s %8.2f\n", "QXmlStreamReader walk alone", PairedTimes::median(walkMs));
    std::printf("\nMain thread: the text into a QPlainTextEdit on screen (%s platform; median ms)\n",
                qPrintable(QApplication::platformName()));
    std::printf("  %-44s %8.2f\n", "setPlainText", PairedTimes::median(setMs));
    std::printf("  %-44s %8.2f\n", "first repaint after it", PairedTimes::median(paintMs));
    std::printf("\nA %lld-byte Word file, refused: \"%s\" (median ms)\n", static_cast<long long>(kRefusedFile),
                qPrintable(refusal));
    std::printf("  %-44s %8.3f\n", "read", PairedTimes::median(refusedMs));

    // The crafted parts against a plain one of the same size, each alone in an archive as the crafted files come.
    const auto archived = [&](const QString& name, const QByteArray& part) {
        const QString file = folder.filePath(name);
        writeFile(file, WordArchive::zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", part}}));
        return file;
    };
    const qint64 partBytes = LibraryDocumentImport::maximumWordPartBytes;
    const QString plainPath =
        archived(u"plain.docx"_s, largest.part + QByteArray(partBytes - largest.part.size(), ' '));
    struct Crafted
    {
        const char* name;
        QString path;
        int runs;
    };
    const Crafted crafted[] = {
        {"one element, attributes",
         archived(u"attributes.docx"_s, WordArchive::bodyWithAttributes(plainAttribute, partBytes)), runs},
        {"one element, namespace declarations",
         archived(u"namespaces.docx"_s, WordArchive::bodyWithAttributes(namespaceDeclaration, partBytes)), runs},
        {"elements of 4,096 attributes each",
         archived(
             u"bounded-attributes.docx"_s,
             elementsWithAttributes(LibraryDocumentImport::maximumAttributesPerElement, plainAttribute, partBytes)),
         std::min(runs, 5)},
        {"4,096 declarations in scope, empty paragraphs",
         archived(u"bounded-namespaces.docx"_s, declarationsInScope(partBytes)), std::min(runs, 5)},
        // In UTF-16 each character takes two bytes: half the markup fills the part.
        {"UTF-16 declared in one byte order, one element of attributes in the other",
         archived(u"split-byte-order.docx"_s,
                  WordArchive::splitByteOrder(WordArchive::bodyWithAttributes(plainAttribute, partBytes / 2 - 64))),
         runs},
    };
    std::printf("\nCrafted %lld-byte body parts against a plain one of the same size, alternating (median ms)\n",
                static_cast<long long>(partBytes));
    for (const Crafted& row : crafted) {
        const QString outcome = outcomeOf(row.path);
        const PairedTimes::Series series = PairedTimes::alternate(
            row.runs, [&] { outcomeOf(row.path); }, [&] { outcomeOf(plainPath); });
        const double craftedMs = PairedTimes::median(series.ours);
        const double plainMs = PairedTimes::median(series.baseline);
        std::printf("  %-46s %9.2f  plain %8.2f  ratio %6.2f  %s\n", row.name, craftedMs, plainMs, craftedMs / plainMs,
                    qPrintable(outcome));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The view needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const std::optional<int> runs = runsOption(argc, argv, kDefaultRuns, "bench_import");
    if (!runs)
        return 2;
    try {
        return runBench(*runs);
    } catch (const AppError& error) {
        std::fprintf(stderr, "bench_import: %s\n", qPrintable(error.description()));
        return 1;
    }
}
