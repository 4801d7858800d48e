// The first symbol a process draws, in a program of its own: whatever drew one before would hide what the
// first does to the application's fonts.

#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QSignalSpy>

using namespace Qt::Literals::StringLiterals;

// The window lays out its text before its first paint draws the symbols: had the symbol font joined the font
// database then, every face loaded so far would be dropped and loaded again.
TEST(SymbolFontFirstUse, LeavesTheFacesLoadedForTextAsTheyAre)
{
    QSignalSpy changes(qGuiApp, &QGuiApplication::fontDatabaseChanged);
    EXPECT_GT(QFontMetrics(QGuiApplication::font()).horizontalAdvance(u"声笺"_s), 0);

    EXPECT_GT(DesignTest::ink(SymbolIcon::image(u"house"_s, TWTokens::mainText, 24)), 24 * 255);

    EXPECT_EQ(changes.count(), 0);
}
