/*
 * Turns the status into the text shown to the user: two kinds hand back the text they were made
 * with, the others have wording of their own.
 */
#include "domain/recognition/OnlineASRHealth.h"

QString OnlineASRHealth::message() const
{
    switch (m_kind) {
    case Kind::recognitionFailed:
    case Kind::detectionUnavailable:
        return m_text;
    case Kind::cached: {
        // Three outcomes: the missing result is tested first, as the optional may only be
        // dereferenced when it holds a value.
        const QString result = !m_cachedResult   ? QStringLiteral("无结果")
                               : *m_cachedResult ? QStringLiteral("通过")
                                                 : QStringLiteral("未通过");
        return QStringLiteral("后台最近一次检测：") + result + QStringLiteral("，不代表本机实时识别状态。");
    }
    case Kind::checking:
        return QStringLiteral("正在检测在线语音服务…");
    case Kind::connected:
        return QStringLiteral("在线语音服务连接正常。");
    case Kind::recognitionSucceeded:
        return QStringLiteral("本次运行中最近一次语音识别成功。");
    case Kind::unavailable:
        return QStringLiteral("服务端语音连接检测未通过，请稍后重试。");
    }
    return {};
}
