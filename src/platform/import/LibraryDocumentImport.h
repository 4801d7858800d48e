#pragma once

#include <QByteArray>
#include <QString>

// The text of a file the user picked to replace an editor document: Markdown and text files decoded, a Word file's
// body text taken from its "word/document.xml". Stateless; every function may run on any thread.
namespace LibraryDocumentImport {

// The picked file, whatever its kind; one byte more tells a file that grew while being read.
inline constexpr qint64 maximumFileBytes = 2 * 1024 * 1024;
// The Word body part, read out of the archive in chunks.
inline constexpr qint64 maximumWordPartBytes = 4 * 1024 * 1024;
inline constexpr qint64 wordReadChunkBytes = 8192;
// The imported text, in UTF-8.
inline constexpr qint64 maximumTextBytes = 512 * 1024;
// Deeper element nesting is refused as malformed: the parser's memory grows with it.
inline constexpr int maximumElementDepth = 1000;

// The text of the file at `path`, chosen by its extension ("md", "txt" or "docx", in any letter case), returned
// untrimmed. The file is read once, opened without blocking, and must be a regular file: a FIFO, a device or a folder
// is refused like a wrong extension and never hangs the reader. Throws LibraryFailure::invalid with the text the user
// sees, or StorageError with the system's reason when the file can't be read. Blocks on the disk: call it off the
// main thread.
QString read(const QString& path);

// The body text of a WordprocessingML part: the characters of its text elements, a tab for each tab element, a line
// feed for each break and at the end of each paragraph. Refuses a part that declares a document type or entity, in
// any letter case, before parsing it, and a part that is not well-formed XML. Throws LibraryFailure::invalid.
QString wordText(const QByteArray& data);

} // namespace LibraryDocumentImport
