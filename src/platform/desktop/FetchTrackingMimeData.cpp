#include "platform/desktop/FetchTrackingMimeData.h"

QVariant FetchTrackingMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    m_fetched = true;
    return QMimeData::retrieveData(mimeType, type);
}
