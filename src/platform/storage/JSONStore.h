#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// Writes the application's JSON files ("settings.json", "glossary.json", ...) into the
// application-support folder. Main thread only.
class JSONStore
{
public:
    // Prepares the application's folders; a failure here is ignored (the next save reports it).
    JSONStore();
    virtual ~JSONStore() = default;
    Q_DISABLE_COPY_MOVE(JSONStore)

    // Encodes an object or array pretty printed, keys sorted at every level, and atomically
    // replaces the file of that name in the application-support folder. Throws StorageError when
    // the folders cannot be prepared, the value is not an object or array, or the write fails; in
    // each case the previous file stays as it was.
    // Virtual so that a test can count the writes.
    virtual void save(const QJsonValue& value, const QString& file) const;

    // The bytes save() writes for the value: what a reader's bound must be measured against. Throws StorageError when
    // the value is not an object or array.
    static QByteArray encoded(const QJsonValue& value);

    // The whole content of the file of that name in the application-support folder; nullopt when
    // it is missing or unreadable, when it is no regular file (a FIFO or a device is neither waited
    // on nor read) or when it holds more than `limit` bytes. Decoding is the caller's.
    static std::optional<QByteArray> readFile(const QString& file, qint64 limit);

    // Whether anything of that name is in the application-support folder (readable or not).
    static bool exists(const QString& file);

    // Renames the file of that name in the application-support folder to "<file>.<suffix>", or,
    // when that name is taken, "<file>.<suffix>-2", "-3" and so on; returns the new name. Only the
    // name moves, whatever it names: a link still leads where it led, a FIFO or a device stays one,
    // and nothing is copied. Throws StorageError when the rename fails, and the file then stays
    // where it was.
    static QString moveAside(const QString& file, const QString& suffix);

    // Atomically replaces the file of that name in the application-support folder with the bytes
    // (no folder is created). Throws StorageError; a failed write leaves the old file and no
    // temporary file behind.
    static void writeFile(const QByteArray& bytes, const QString& file);
};
