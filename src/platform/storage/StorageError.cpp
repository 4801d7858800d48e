/*
 * Joins the three strings a failure is built from into one message, the path in quotation marks.
 */
#include "platform/storage/StorageError.h"

#include <utility>

StorageError::StorageError(QString action, QString path, QString reason)
    : m_action(std::move(action)), m_path(std::move(path)), m_reason(std::move(reason))
{}

QString StorageError::description() const
{
    return m_action + QStringLiteral("“") + m_path + QStringLiteral("”：") + m_reason;
}
