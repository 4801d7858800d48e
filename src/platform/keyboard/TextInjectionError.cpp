#include "platform/keyboard/TextInjectionError.h"

QString TextInjectionError::description() const
{
    switch (m_code) {
    case Code::accessibilityRequired:
        return QStringLiteral("需要辅助功能权限；识别结果已保留，可先复制后粘贴。");
    case Code::clipboardWriteFailed:
        return QStringLiteral("无法写入剪贴板。");
    case Code::targetUnavailable:
        return QStringLiteral("原来的输入应用已关闭或无法激活，请手动粘贴识别结果。");
    case Code::cannotPostEvent:
        return QStringLiteral("无法发送粘贴快捷键，请手动粘贴识别结果。");
    case Code::noPasteShortcut:
        return QStringLiteral("此应用没有粘贴剪贴板的快捷键；识别结果已在剪贴板上，请手动粘贴。");
    case Code::clipboardChanged:
        return QStringLiteral("粘贴前剪贴板被其他应用改写，识别结果没有粘贴；剪贴板保留了新复制的内容。");
    }
    return {};
}
