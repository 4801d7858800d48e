#pragma once

#include <QString>

// An application with a window on the desktop: where a bundle identifier stands on macOS, the
// window's WM_CLASS class stands here.
struct RunningApplication
{
    qint64 processID = 0;
    quint32 windowID = 0;
    QString bundleIdentifier;
    QString localizedName;
    // WM_CLASS's instance part ("" when the window gives none): clients name themselves in either part.
    // Its initialiser keeps brace lists of the four fields above complete (-Wmissing-field-initializers).
    QString instanceName = {};

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};
