/*
 * Relays a bus activation as a Qt signal, dropping its data.
 */
#include "platform/desktop/FreedesktopApplicationObject.h"

QString FreedesktopApplicationObject::pathFor(const QString& busName)
{
    QString path = u'/' + busName;
    // Object paths allow no hyphens, unlike bus names.
    path.replace(u'.', u'/').replace(u'-', u'_');
    return path;
}

void FreedesktopApplicationObject::Activate(const QVariantMap& platformData)
{
    Q_UNUSED(platformData)
    Q_EMIT activated();
}
