#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

// Replaces the file at `path` with `bytes` in one step: a reader sees the old file or the new one, and a
// failed write leaves the old one. The data is flushed and checked before the rename, since a write
// refused only at flush time (a full disk, a file size limit) would otherwise still be committed,
// truncated. With `permissions`, the new file gets them before it takes the name. Returns the reason of a
// failure, nothing on success.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions = std::nullopt);
