/*
 * Words a failed helper start for the user, naming the helper by file name without its directory.
 */
#include "platform/keychain/HelperLaunchError.h"

#include <QFileInfo>

#include <utility>

HelperLaunchError::HelperLaunchError(QString path, QString reason)
    : m_path(std::move(path)), m_reason(std::move(reason))
{}

QString HelperLaunchError::description() const
{
    return u"无法启动辅助程序“" + QFileInfo(m_path).fileName() + u"”：" + m_reason;
}
