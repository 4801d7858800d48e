#pragma once

#include "platform/desktop/DesktopWindowList.h"

#include <QColor>
#include <QHash>
#include <QImage>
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
    // The pixels of a window; without it, those add() painted, else nothing.
    std::function<std::optional<DesktopWindowPixels>(quint32 windowID)> pixels;
    QHash<quint32, DesktopWindowPixels> painted;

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
        if (pixels)
            return pixels(windowID);
        const auto found = painted.constFind(windowID);
        return found == painted.cend() ? std::nullopt : std::optional<DesktopWindowPixels>(*found);
    }

    // An ordinary window of `bounds` filled with one colour, put behind those of the last list.
    void add(qint32 processID, quint32 number, const QString& title, const QRectF& bounds = QRectF(0, 0, 800, 600),
             QColor fill = QColor(40, 160, 90))
    {
        if (lists.isEmpty())
            lists.append(QList<DesktopWindowEntry>());
        lists.last().append(window(processID, number, title, bounds));
        QImage image(bounds.size().toSize(), QImage::Format_RGB32);
        image.fill(fill);
        painted.insert(number, {image, {}});
    }

    // An ordinary window as a well-behaved client and window manager describe it.
    static DesktopWindowEntry window(qint32 processID, quint32 number, const QString& name,
                                     const QRectF& bounds = QRectF(0, 0, 800, 600))
    {
        return {processID, 0, bounds, number, name};
    }
};
