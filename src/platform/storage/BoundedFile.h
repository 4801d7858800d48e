#pragma once

#include <QByteArray>
#include <QString>

// Reads a whole file that must be a regular file of at most `limit` bytes. The file is opened without
// blocking and checked on the open descriptor, so a FIFO or a device never hangs the reader, and it is
// read up to `limit` + 1 bytes whatever size it had when opened, so one growing meanwhile is never
// taken whole.
struct BoundedFile
{
    enum class Status { ok, missing, notRegular, tooLarge, unreadable };

    Status status = Status::missing;
    // The file's bytes when `ok`.
    QByteArray bytes;
    // With `tooLarge`: its size at opening was within the limit, yet it held more when read (it grew meanwhile, or
    // the size said too little, as a file of /proc does).
    bool grew = false;
    // With `missing` or `unreadable`: the system's error number.
    int error = 0;

    static BoundedFile read(const QString& path, qint64 limit);
};
