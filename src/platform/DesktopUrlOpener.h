/*
 * Declares the UrlOpener whose open() answers with a bool.
 */
#pragma once

#include "platform/UrlOpener.h"

class DesktopUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl& url) override;
};
