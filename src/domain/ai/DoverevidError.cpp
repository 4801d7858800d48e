/*
 * Turns the error's kind into the text shown to the user. Each kind but generationFailed returns a
 * fixed text from the switch and ignores the stored message.
 */
#include "domain/ai/DoverevidError.h"
#include "domain/desktop/DesktopWording.h"

using namespace Qt::Literals::StringLiterals;

QString DoverevidError::description() const
{
    switch (m_kind) {
    case Kind::loginRequired:
        return u"请先登录，再使用 AI 言助。"_s;
    case Kind::screenRecordingRequired:
        return u"AI 言助需要屏幕录制权限。请在“设置 → 系统权限”中授权，普通语音输入不受影响。"_s;
    case Kind::unsupportedApplication:
        return DesktopWording::shown(u"请在微信、企业微信、飞书或钉钉的聊天窗口中长按右 Command。"_s);
    case Kind::missingWindow:
        return u"没有找到可读取的聊天窗口，请打开聊天后重试。"_s;
    case Kind::contextChanged:
        return u"聊天窗口已切换或关闭，本次未生成回复，请在目标聊天中重试。"_s;
    case Kind::captureFailed:
        return u"读取聊天窗口失败，请检查屏幕录制权限后重试。"_s;
    case Kind::invalidImage:
        return u"未读取到有效聊天截图，本次未生成回复。"_s;
    case Kind::requestTooLarge:
        return u"聊天截图或角色资料过大，请缩小聊天窗口或精简资料后重试。"_s;
    case Kind::generationFailed:
        break;
    }
    // Reached by generationFailed alone: a message of "x" is shown as it is, an empty one gives
    // the general text.
    return m_message.isEmpty() ? u"AI 没有生成有效回复，请重试。"_s : m_message;
}
