/*
 * Turns each reason a paste failed into a Chinese sentence for the user, which often also says
 * where the text is now or how to paste it by hand.
 */
#include "platform/keyboard/TextInjectionError.h"

QString TextInjectionError::description() const
{
    // There is no default label, so a compiler that checks enum switches can warn when a new Code
    // has no sentence here.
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
        return QStringLiteral("此应用没有粘贴剪贴板的快捷键，识别结果没有粘贴，请手动粘贴。");
    case Code::nestedDisplay:
        return QStringLiteral("此窗口是嵌套的 X 显示（Xephyr 或 Xnest），其中的程序读不到本桌面的剪贴板，识别结果没有"
                              "粘贴，只能粘贴到本桌面的其他应用中。");
    case Code::selectionOnly:
        return QStringLiteral("此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键"
                              "粘贴。剪贴板没有改动。");
    // Differs from selectionOnly only in its ending: the clipboard changed during the wait and was
    // not found to offer just the text, so nothing is claimed about it.
    case Code::selectionOnlyClipboardChanged:
        return QStringLiteral("此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键"
                              "粘贴。");
    case Code::selectionOnlyClipboardSynchronized:
        return QStringLiteral("此应用只能粘贴选中的文字，识别结果没有粘贴；它已成为选中的文字，可在此应用中按鼠标中键"
                              "粘贴。剪贴板管理器也把它放到了剪贴板上，替换了原来的剪贴板内容。");
    case Code::cannotTakeText:
        return QStringLiteral("此应用无法接收识别结果中的部分字符，识别结果没有粘贴。");
    // Worded as a possibility because the key was already sent, and a busy target may still paste.
    case Code::notTaken:
        return QStringLiteral("目标应用没有读取识别结果，可能没有粘贴，也可能稍后才粘贴。");
    case Code::browserReadOnly:
        return QStringLiteral("浏览器读取了识别结果，但网页没有读取：焦点在地址栏、查找栏或开发者工具的控制台时已粘贴在"
                              "那里，否则没有粘贴（网页忙时也可能稍后才粘贴）。原来的剪贴板内容没有恢复。");
    case Code::selectionNotHeld:
        return QStringLiteral("此应用的粘贴键也会粘贴选中的文字，而选中的文字此刻不是识别结果，识别结果没有粘贴。");
    case Code::clipboardChanged:
        return QStringLiteral("粘贴前剪贴板被其他应用改写，识别结果没有粘贴；剪贴板保留了新复制的内容。");
    }
    // Reached only by a value outside the enumerators; the result is a null QString.
    return {};
}
