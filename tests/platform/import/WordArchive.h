#pragma once

// Zip archives written with libzip, in memory: Word files for the document import's tests and benchmark.

#include <QByteArray>
#include <QString>
#include <QStringEncoder>

#include <stdexcept>
#include <string>
#include <functional>
#include <vector>

#include <zip.h>

namespace WordArchive {

inline constexpr char wordNamespace[] = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

struct Entry
{
    QByteArray name;
    QByteArray data;
    // Deflated unless stored.
    bool stored = false;
    // Under AES-256 with a password the reader doesn't know.
    bool encrypted = false;
};

// A body part: the XML declaration, the document and body elements around `paragraphs`.
inline QByteArray document(const QByteArray& paragraphs)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") + "<w:document xmlns:w=\"" +
           wordNamespace + "\"><w:body>" + paragraphs + "</w:body></w:document>";
}

// The archive of the entries, in their order.
inline QByteArray zip(const std::vector<Entry>& entries)
{
    const auto fail = [](const char* what, zip_error_t* error) {
        throw std::runtime_error(std::string(what) + ": " + zip_error_strerror(error));
    };
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        fail("zip_source_buffer_create", &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive)
        fail("zip_open_from_source", &error);
    // Kept past zip_close, which writes into it.
    zip_source_keep(buffer);
    for (const Entry& entry : entries) {
        zip_source_t* data = zip_source_buffer(archive, entry.data.constData(), zip_uint64_t(entry.data.size()), 0);
        const zip_int64_t index = data ? zip_file_add(archive, entry.name.constData(), data, 0) : -1;
        if (index < 0)
            fail("zip_file_add", zip_get_error(archive));
        if (zip_set_file_compression(archive, zip_uint64_t(index), entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) !=
                0 ||
            (entry.encrypted &&
             zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_AES_256, "not-the-reader's") != 0))
            fail("zip_set_file_compression", zip_get_error(archive));
    }
    if (zip_close(archive) != 0)
        fail("zip_close", zip_get_error(archive));

    QByteArray bytes;
    if (zip_source_open(buffer) != 0)
        fail("zip_source_open", zip_source_error(buffer));
    char chunk[65536];
    for (zip_int64_t count; (count = zip_source_read(buffer, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, qsizetype(count));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// A body element carrying `attribute(i)` for i = 0, 1, ... while the part stays within `size`, then one paragraph: the
// shape of the crafted files that made the XML reader quadratic.
inline QByteArray bodyWithAttributes(const std::function<QByteArray(int)>& attribute, qint64 size)
{
    const QByteArray head = QByteArray("<w:document xmlns:w=\"") + wordNamespace + "\"><w:body";
    const QByteArray tail = "><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>";
    QByteArray part = head;
    for (int i = 0;; ++i) {
        const QByteArray next = attribute(i);
        if (part.size() + next.size() + tail.size() > size)
            break;
        part += next;
    }
    return part + tail;
}

// The part with its XML declaration replaced by one naming UTF-16, in big-endian units without a byte-order mark, and
// the rest in little-endian units: read by its first bytes it is one unreadable text, read by its declaration an
// ordinary document.
inline QByteArray splitByteOrder(const QByteArray& part)
{
    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-16"?>)";
    const qsizetype end = part.startsWith("<?xml") ? part.indexOf("?>") + 2 : 0;
    QByteArray bytes = QStringEncoder(QStringConverter::Utf16BE).encode(QString::fromLatin1(declaration));
    bytes += QByteArray(QStringEncoder(QStringConverter::Utf16LE).encode(QString::fromUtf8(part.sliced(end))));
    return bytes;
}

} // namespace WordArchive
