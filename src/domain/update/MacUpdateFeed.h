#pragma once

#include "domain/update/MacPublishedRelease.h"

#include <QJsonValue>
#include <QString>

// The update feed: the newest release and its installer.
struct MacUpdateFeed
{
    struct Installer
    {
        QString url;
        QString fileName;
        qint64 fileSize = 0;
        QString sha256;

        static Installer fromJson(const QJsonValue& json);

        friend bool operator==(const Installer&, const Installer&) = default;
    };

    qint64 schemaVersion = 0;
    QString platform;
    QString version;
    QString build;
    QString architecture;
    QString releaseNotes;
    Installer installer;

    static MacUpdateFeed fromJson(const QJsonValue& json);
    // The feed a published release stands for, when it names its package completely; throws
    // MacUpdateError::invalidFeed when one of its four download fields is missing. The result still has to pass
    // the same acceptance as a fetched feed.
    static MacUpdateFeed fromRelease(const MacPublishedRelease& release);

    friend bool operator==(const MacUpdateFeed&, const MacUpdateFeed&) = default;
};
