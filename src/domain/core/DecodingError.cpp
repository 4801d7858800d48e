/*
 * Builds decoding errors and extends their key path level by level.
 */
#include "domain/core/DecodingError.h"

DecodingError::DecodingError(QString reason) : m_reason(std::move(reason)) {}

QString DecodingError::description() const
{
    if (m_path.isEmpty())
        return m_reason;
    return m_path + u": " + m_reason;
}

DecodingError DecodingError::inContext(QStringView context) const
{
    DecodingError outer(m_reason);
    // An index attaches without a dot: "[3].mode" within "recentResults" becomes
    // "recentResults[3].mode".
    if (m_path.isEmpty() || m_path.startsWith(u'['))
        outer.m_path = context + m_path;
    else
        outer.m_path = context + u'.' + m_path;
    return outer;
}
