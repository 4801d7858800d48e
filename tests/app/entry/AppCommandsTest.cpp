/*
 * Checks that the about command puts the version text, with the CPU architecture of the running
 * build, into the store's transient message, whether that was unset or still held an older text.
 */
#include "app/store/StoreHarness.h"

#include "app/entry/AppCommands.h"

#include <QSysInfo>

using namespace Qt::Literals::StringLiterals;

TEST(AppCommands, AboutReplacesAnyPendingMessageWithTheVersionText)
{
    const QString about = u"声笺 Linux 0.1.9\n原生 "_s + QSysInfo::buildCpuArchitecture() + u" 第一版"_s;
    StoreHarness harness;
    AppStore& store = harness.start();
    for (const std::optional<QString>& pending : {std::optional<QString>(), std::optional<QString>(u"旧消息"_s)}) {
        SCOPED_TRACE(pending.value_or(u"none"_s).toStdString());
        store.setTransientMessage(pending);
        AppCommands::showAbout(store);
        EXPECT_EQ(store.transientMessage(), about);
    }
}
