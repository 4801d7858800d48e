/*
 * Creates the update errors and words them for the user. The constructor is private, so other code
 * goes through the named functions, which pair each kind with its reason; only stageFailed has one
 * to give.
 */
#include "domain/desktop/DesktopWording.h"
#include "domain/update/MacUpdateError.h"

MacUpdateError::MacUpdateError(Kind kind, QString reason) : m_kind(kind), m_reason(std::move(reason)) {}

MacUpdateError MacUpdateError::stageFailed(QString reason)
{
    return MacUpdateError(Kind::stageFailed, std::move(reason));
}

MacUpdateError MacUpdateError::invalidFeed()
{
    return MacUpdateError(Kind::invalidFeed, {});
}

MacUpdateError MacUpdateError::downloadFailed()
{
    return MacUpdateError(Kind::downloadFailed, {});
}

MacUpdateError MacUpdateError::checksumMismatch()
{
    return MacUpdateError(Kind::checksumMismatch, {});
}

MacUpdateError MacUpdateError::installHelperMissing()
{
    return MacUpdateError(Kind::installHelperMissing, {});
}

QString MacUpdateError::description() const
{
    switch (m_kind) {
    case Kind::stageFailed:
        // Only the fixed prefix goes through DesktopWording; the reason is appended as it was
        // passed in.
        return DesktopWording::shown(QStringLiteral("无法准备 macOS 更新：")) + m_reason;
    case Kind::invalidFeed:
        return DesktopWording::shown(QStringLiteral("macOS 更新清单无效。"));
    case Kind::downloadFailed:
        return DesktopWording::shown(QStringLiteral("macOS 更新包下载失败。"));
    case Kind::checksumMismatch:
        return DesktopWording::shown(QStringLiteral("macOS 更新包校验失败，已取消安装。"));
    case Kind::installHelperMissing:
        // Leaves the switch for the return below, which also gives a text to a kind outside the
        // enumeration.
        break;
    }
    return QStringLiteral("更新组件不完整，请重新安装最新版本。");
}
