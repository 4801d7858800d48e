/*
 * Supplies a concrete open() behind the UrlOpener interface, answering with a bool.
 */
#pragma once

#include "platform/desktop/UrlOpener.h"

class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};
