#pragma once

#include "domain/core/Cancellation.h"
#include "domain/core/Clock.h"

#include <QByteArray>
#include <QString>

#include <chrono>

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
// Qt's reader compares each attribute of an element with every earlier one and looks each prefix up through every
// namespace declaration in scope, so its time grows with the square of these counts. Word writes a few dozen
// attributes on an element at most (the document element's namespace declarations are the most), so a part beyond
// either bound is no Word file; at the bound one element still takes the reader only milliseconds.
inline constexpr int maximumAttributesPerElement = 4096;
inline constexpr int maximumNamespaceDeclarationsInScope = 4096;
// The whole read of a Word file, from opening it to the last element of its body part: whatever the part holds
// within its size, the import ends within this.
inline constexpr std::chrono::milliseconds maximumWordReadTime{2000};

// The text of the file at `path`, chosen by its extension ("md", "txt" or "docx", in any letter case), returned
// untrimmed. The file is read once, opened without blocking, and must be a regular file: a FIFO, a device or a folder
// is refused like a wrong extension and never hangs the reader. Throws LibraryFailure::invalid with the text the user
// sees, StorageError with the system's reason when the file can't be read, or CancellationError soon after
// `cancellation` is cancelled. Blocks on the disk: call it off the main thread. `clock` times a Word file's read and
// must be safe to read from the calling thread.
QString read(const QString& path, const CancellationToken& cancellation = {}, const Clock& clock = Clock::system());

// The body text of a WordprocessingML part: the characters of its text elements, a tab for each tab element, a line
// feed for each break and at the end of each paragraph. Refuses a part that declares a document type or entity, in
// any letter case, before parsing it, and a part that is not well-formed XML, is in neither UTF-8 nor UTF-16 (or
// UTF-32), declares UTF-16 (or UTF-32) without beginning with a byte-order mark, or has more attributes on one element
// or namespace declarations in scope than the bounds, also before parsing it. The part is decoded once, by its
// byte-order mark or first characters, and parsed as that text whatever its declaration says. Throws
// LibraryFailure::invalid, also when the parse outlasts maximumWordReadTime on `clock`, and CancellationError once
// `cancellation` is cancelled.
QString wordText(const QByteArray& data, const CancellationToken& cancellation = {},
                 const Clock& clock = Clock::system());

} // namespace LibraryDocumentImport
