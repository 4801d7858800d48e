#pragma once

#include <QUrl>

// Hands a link to the desktop. Returns false when nothing could open it.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    virtual bool open(const QUrl& url) = 0;
};
