// The Mac's words in the application's texts, and what a user of this desktop reads in their place.

#include "domain/desktop/DesktopWording.h"

#include <QSysInfo>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

TEST(DesktopWording, NamesThisDesktopsCounterpartAndKeepsEveryOtherWord)
{
    struct Row
    {
        const char* name;
        QString mac;
        QString shown;
    };
    // Modifier symbols become names, each followed by a plus sign: ⌃⌥J turns into Ctrl+Alt+J.
    // Several words in one text are all replaced. The privacy page loses part of its name, while
    // 系统设置 before it stays as it is. The processor name comes from QSysInfo, so that expected text
    // follows the architecture the test was built for.
    const Row rows[] = {
        {"the hotkey", u"右 Command"_s, u"右 Super"_s},
        {"both Command keys in one text", u"右 Command 全局监听已启动；左 Command 和组合键保持系统原有行为。"_s,
         u"右 Super 全局监听已启动；左 Super 和组合键保持系统原有行为。"_s},
        {"a preset combination", u"⌃⌥J"_s, u"Ctrl+Alt+J"_s},
        {"a combination with Space", u"⌃⌥Space"_s, u"Ctrl+Alt+Space"_s},
        {"Shift and Command symbols", u"⇧⌘Q"_s, u"Shift+Super+Q"_s},
        {"the system", u"macOS · v0.1.9"_s, u"Linux · v0.1.9"_s},
        {"the machine", u"登录 Mac 时自动启动"_s, u"登录 Linux 时自动启动"_s},
        {"the processor", u"macOS 0.1.9 · Apple Silicon"_s, u"Linux 0.1.9 · "_s + QSysInfo::buildCpuArchitecture()},
        {"the privacy settings", u"请在“系统设置 → 隐私与安全性 → 麦克风”中允许声笺。"_s,
         u"请在“系统设置 → 隐私 → 麦克风”中允许声笺。"_s},
        {"the menu bar", u"静默启动，仅在菜单栏运行"_s, u"静默启动，仅在系统托盘运行"_s},
        {"the keychain", u"钥匙串资料密钥不可用，请勿删除缓存，稍后重试。"_s,
         u"密钥环资料密钥不可用，请勿删除缓存，稍后重试。"_s},
        {"the desktop's settings keep their name", u"请在系统设置中允许声笺使用麦克风。"_s,
         u"请在系统设置中允许声笺使用麦克风。"_s},
        {"a text without the Mac's words", u"所选组合键：按住录音。"_s, u"所选组合键：按住录音。"_s},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Texts with nothing to replace must come back unchanged, so the last two rows guard
        // against replacing too much.
        EXPECT_EQ(DesktopWording::shown(row.mac), row.shown);
    }
}
