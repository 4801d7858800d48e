/*
 * Builds a device's label from its name, at most one transport note and, last, the mark of the
 * system default.
 */
#include "domain/audio/AudioInputDevice.h"

QString AudioInputDevice::displayName() const
{
    QString text = name;
    if (transport == fourCharCode("bltn"))
        text += QStringLiteral("（内置麦克风）");
    else if (transport == fourCharCode("virt") || transport == fourCharCode("grup"))
        text += QStringLiteral("（虚拟声卡）");
    if (isDefault)
        text += QStringLiteral(" · 系统默认");
    return text;
}
