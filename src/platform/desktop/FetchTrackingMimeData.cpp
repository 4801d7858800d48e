/*
 * Runs the callback before QMimeData hands over the requested data.
 */
#include "platform/desktop/FetchTrackingMimeData.h"

QVariant FetchTrackingMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    if (m_watcher && m_fetched)
        m_fetched();
    return QMimeData::retrieveData(mimeType, type);
}
