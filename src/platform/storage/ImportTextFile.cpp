/*
 * Turns a picked URL into text in three steps: a name for messages, a bounded read, then a strict
 * decode. Each step's failure becomes an ImportFileError carrying that name, so no partial text is
 * returned.
 */
#include "platform/storage/ImportTextFile.h"

#include "platform/storage/BoundedFile.h"
#include "platform/storage/ImportFileError.h"

#include <QFileInfo>
#include <QStringDecoder>

namespace ImportTextFile {

QString read(const QUrl& url)
{
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    QString name = url.isLocalFile() ? QFileInfo(path).fileName() : url.fileName();
    // A path ending in a slash, such as "/data/", has an empty file name; the whole path then
    // stands in, so the message still names something.
    if (name.isEmpty())
        name = url.isLocalFile() ? path : url.toDisplayString();
    // Catches a URL that is not a local file as well, since its path was left empty above.
    if (path.isEmpty())
        throw ImportFileError(ImportFileError::Reason::unreadable, name);

    BoundedFile file = BoundedFile::read(path, maximumBytes);
    switch (file.status) {
    case BoundedFile::Status::ok:
        break;
    case BoundedFile::Status::tooLarge:
        throw ImportFileError(ImportFileError::Reason::tooLarge, name);
    case BoundedFile::Status::missing:
    case BoundedFile::Status::notRegular:
    case BoundedFile::Status::unreadable:
        throw ImportFileError(ImportFileError::Reason::unreadable, name);
    }
    // Stateless: a stateful decoder keeps a sequence cut off at the end as pending and reports no error.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(file.bytes);
    if (decoder.hasError())
        throw ImportFileError(ImportFileError::Reason::notUtf8, name);
    return text;
}

} // namespace ImportTextFile
