#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

// Counts how often each file of one folder is written whole: an atomic write ends in a new name (a link or a rename
// into place), which inotify reports once per write, whatever the writer's temporary file did before.
class FileWriteCounter
{
public:
    explicit FileWriteCounter(const QString& folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd < 0 || ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_CREATE | IN_MOVED_TO) < 0)
            qFatal("cannot watch %s", qPrintable(folder));
    }
    ~FileWriteCounter() { ::close(m_fd); }
    FileWriteCounter(const FileWriteCounter&) = delete;
    FileWriteCounter& operator=(const FileWriteCounter&) = delete;

    // The writes of the file of that name since the counter was made.
    int writes(const QString& name)
    {
        drain();
        return m_writes.value(name);
    }

private:
    void drain()
    {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer;
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer.data(), buffer.size());
            if (length <= 0)
                return;
            for (ssize_t offset = 0; offset < length;) {
                inotify_event event;
                std::memcpy(&event, buffer.data() + offset, sizeof event);
                if (event.len > 0)
                    ++m_writes[QFile::decodeName(buffer.data() + offset + sizeof event)];
                offset += ssize_t(sizeof event + event.len);
            }
        }
    }

    int m_fd;
    QHash<QString, int> m_writes;
};
