#pragma once

#include <QString>

#include <optional>

// An application package the stand-in publishes as an update, measured once when it is published.
struct StandinUpdatePackage
{
    QString filePath;
    // The file's name without its folder, as the feed and the download path name it.
    QString fileName;
    QString version;
    qint64 size = 0;
    // Lower-case hex.
    QString sha256;

    // Reads the file once, a piece at a time (a package may be large); none, and why in `error`, when it is not a
    // readable regular file.
    static std::optional<StandinUpdatePackage> measure(const QString& filePath, const QString& version, QString& error);
};
