/*
 * Writes through QSaveFile, which gathers the bytes in a temporary file and renames it over the
 * target in commit(), so a return before that leaves the target untouched.
 */
#include "platform/storage/AtomicFile.h"

#include <QSaveFile>

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly))
        return output.errorString();
    if (output.write(bytes) != bytes.size() || !output.flush() || output.error() != QFileDevice::NoError) {
        // Copied before cancelWriting(), which sets an error of its own and would hide the real
        // reason.
        const QString reason = output.errorString();
        output.cancelWriting();
        return reason;
    }
    // QSaveFile makes new files 0644 under the usual umask.
    if (permissions && !output.setPermissions(*permissions)) {
        const QString reason = output.errorString();
        output.cancelWriting();
        return reason;
    }
    if (!output.commit())
        return output.errorString();
    return std::nullopt;
}
