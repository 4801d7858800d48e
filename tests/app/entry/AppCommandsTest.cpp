#include "app/store/StoreHarness.h"

#include "app/entry/AppCommands.h"

using namespace Qt::Literals::StringLiterals;

TEST(AppCommands, AboutReplacesAnyPendingMessageWithTheVersionText)
{
    const QString about = u"声笺 macOS 0.1.9\n原生 Apple Silicon 第一版"_s;
    StoreHarness harness;
    AppStore& store = harness.start();
    for (const std::optional<QString>& pending : {std::optional<QString>(), std::optional<QString>(u"旧消息"_s)}) {
        SCOPED_TRACE(pending.value_or(u"none"_s).toStdString());
        store.setTransientMessage(pending);
        AppCommands::showAbout(store);
        EXPECT_EQ(store.transientMessage(), about);
    }
}
