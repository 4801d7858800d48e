#pragma once

#include "platform/desktop/DesktopWindowList.h"

#include <QRectF>
#include <QSet>

#include <functional>

// A window list played from a script: read k answers lists[k], the last list once the script runs
// out, so a test can change the desktop between two reads. Records what it was asked.
class FakeDesktopWindowList : public DesktopWindowList
{
public:
    QList<QList<DesktopWindowEntry>> lists;
    QSet<qint64> terminated;
    // The pixels of a window; nothing by default.
    std::function<std::optional<DesktopWindowPixels>(quint32 windowID)> pixels;

    int listReads = 0;
    QList<qint64> terminationChecks;
    QList<quint32> pixelReads;

    QList<DesktopWindowEntry> onScreenWindows() override
    {
        const int read = listReads++;
        if (lists.isEmpty())
            return {};
        return lists.at(std::min<qsizetype>(read, lists.size() - 1));
    }
    bool isTerminated(qint64 processID) override
    {
        terminationChecks.append(processID);
        return terminated.contains(processID);
    }
    std::optional<DesktopWindowPixels> windowPixels(quint32 windowID) override
    {
        pixelReads.append(windowID);
        return pixels ? pixels(windowID) : std::nullopt;
    }

    // An ordinary window as a well-behaved client and window manager describe it.
    static DesktopWindowEntry window(qint32 processID, quint32 number, const QString& name,
                                     const QRectF& bounds = QRectF(0, 0, 800, 600))
    {
        return {processID, 0, bounds, number, name};
    }
};
