#pragma once

#include <QString>
#include <QUrl>

// A text file the user picked for an import (a word list, a correction file), read whole.
namespace ImportTextFile {

// The document import's limit too; ImportFileError's text names it as "2 MiB".
inline constexpr qint64 maximumBytes = 2 * 1024 * 1024;

// The file's text, strictly decoded from UTF-8 (an initial byte-order mark dropped). Refuses, before reading a byte, a
// URL that is no local file and anything but a regular file of at most maximumBytes; a FIFO can't hang it, as it is
// opened without blocking. Throws ImportFileError. Blocks on the disk: call it off the main thread.
QString read(const QUrl& url);

} // namespace ImportTextFile
