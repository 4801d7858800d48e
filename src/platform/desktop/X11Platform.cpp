#include "platform/desktop/X11Platform.h"

#include <QtGlobal>

std::optional<QByteArray> X11Platform::platformToSet(const QByteArray& current)
{
    // Qt takes an empty value for none at all.
    if (!current.isEmpty())
        return std::nullopt;
    // Qt tries them in turn: Wayland only where there is no X display at all, rather than no start.
    return QByteArray("xcb;wayland");
}

bool X11Platform::pin()
{
    const std::optional<QByteArray> platform = platformToSet(qgetenv("QT_QPA_PLATFORM"));
    return platform && qputenv("QT_QPA_PLATFORM", *platform);
}
