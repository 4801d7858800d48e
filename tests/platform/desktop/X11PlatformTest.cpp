#include "platform/desktop/X11Platform.h"

#include "support/ScopedEnvironmentVariable.h"
#include "support/TestSupport.h"

#include <optional>

namespace {

// Whatever Qt would pick by itself in the session (Wayland's plugin where XDG_SESSION_TYPE says wayland), the
// application asks for the X display first; a platform the user chose stays, the tests' offscreen one too.
TEST(X11Platform, OnlyAPlatformNoOneChoseIsPinned)
{
    struct Row
    {
        const char* name;
        std::optional<QByteArray> current;
        QByteArray after;
    };
    const Row rows[] = {
        {"nothing set", std::nullopt, "xcb;wayland"},
        {"set empty, as Qt takes for nothing", QByteArray(), "xcb;wayland"},
        {"the user's Wayland", "wayland", "wayland"},
        {"the tests' offscreen", "offscreen", "offscreen"},
        {"the user's list", "wayland;xcb", "wayland;xcb"},
    };
    const ScopedEnvironmentVariable session("XDG_SESSION_TYPE", QByteArray("wayland"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnvironmentVariable platform("QT_QPA_PLATFORM", row.current);
        EXPECT_EQ(X11Platform::pin(), row.after != row.current.value_or(QByteArray()));
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), row.after);
        EXPECT_FALSE(X11Platform::pin()) << "once is enough";
    }
}

} // namespace
