// Images of the resource bundle, looked up beside the executable.

#include "ui/design/AssetImage.h"
#include "ui/design/ResourceBundle.h"
#include "ui/design/SymbolIcon.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;

namespace {

// <root>/bin for the executable, with the bundle in <root>/share/zovevide/ and in <root>/bin/.
struct Layout
{
    // The paths below are initialised from this directory, so it has to be declared first. It is
    // removed with everything in it when the layout goes out of scope.
    QTemporaryDir root;
    QString bin = root.filePath(u"bin"_s);
    QString installed = root.filePath(u"share/zovevide/ZovevideMac_ZovevideMac.bundle"_s);
    QString beside = root.filePath(u"bin/ZovevideMac_ZovevideMac.bundle"_s);

    // The bin directory needs no call of its own: mkpath() creates it on the way to the bundle
    // inside it.
    Layout()
    {
        QDir().mkpath(installed);
        QDir().mkpath(beside);
    }

    // PNG is lossless, so the fill colour reads back exactly. A failed assertion in here leaves
    // only this helper, not the test that called it.
    static void writePicture(const QString& path, const QColor& colour)
    {
        QImage picture(4, 3, QImage::Format_RGB32);
        picture.fill(colour);
        ASSERT_TRUE(picture.save(path, "PNG"));
    }
    // Makes a file that exists but need not decode as a picture. The QFile closes on return, so
    // the bytes are written out before any lookup.
    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};

// Two clearly different colours, so that one pixel tells which bundle a picture came from.
const QColor installedColour(10, 20, 30);
const QColor besideColour(200, 100, 50);

// Compared for exact equality, so the symbol, colour and size here have to stay the same as those
// assetImage() falls back to.
QImage fallback()
{
    return SymbolIcon::image(u"questionmark.square"_s, TWTokens::mainText, 64);
}

} // namespace

TEST(AssetImage, TakesTheFirstBundleWhoseFileLoadsElseTheQuestionMarkSymbol)
{
    struct Row
    {
        // installedReadable counts only when installed is set: together they choose between a real
        // picture, a broken file and no file in the installed bundle.
        const char* name;
        bool installed, installedReadable, beside;
        std::optional<QColor> expected; // none: the fallback symbol
    };
    const Row rows[] = {
        {"in the installed bundle", true, true, false, installedColour},
        {"beside the executable only", false, false, true, besideColour},
        {"in both: the installed one", true, true, true, installedColour},
        {"unreadable in the installed one", true, false, true, besideColour},
        {"in neither", false, false, false, std::nullopt},
        {"unreadable and nowhere else", true, false, false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new directory tree for each row, so that no picture written for one row can be found
        // by the next.
        Layout layout;
        if (row.installed && row.installedReadable)
            Layout::writePicture(layout.installed + u"/logo.png"_s, installedColour);
        else if (row.installed)
            Layout::writeBytes(layout.installed + u"/logo.png"_s, "not a picture");
        if (row.beside)
            Layout::writePicture(layout.beside + u"/logo.png"_s, besideColour);

        const QImage image = assetImage(u"logo"_s, layout.bin);
        if (row.expected) {
            // The size is asserted first: it rules out a null image, on which the pixel could not
            // be read.
            ASSERT_EQ(image.size(), QSize(4, 3));
            EXPECT_EQ(image.pixelColor(1, 1), *row.expected);
        } else {
            EXPECT_EQ(image, fallback());
        }
    }
    // Guards the rows without a colour, where two blank images would also compare equal.
    EXPECT_GT(DesignTest::ink(fallback()), 0) << "the fallback draws the symbol";
}

TEST(AssetImage, RefusesANameThatCouldLeaveTheBundle)
{
    Layout layout;
    // Files that the refused names would reach.
    Layout::writePicture(layout.root.filePath(u"share/zovevide/outside.png"_s), installedColour);
    // This picture lies inside the bundle and does exist, so refusing "sub/inner" shows that a
    // name with a separator is turned down even when it would not leave the bundle.
    QDir().mkpath(layout.installed + u"/sub"_s);
    Layout::writePicture(layout.installed + u"/sub/inner.png"_s, installedColour);
    Layout::writePicture(layout.installed + u"/..png"_s, installedColour);
    // From the installed bundle, "../outside" leads to share/zovevide/outside.png, and
    // "sub/../../outside" goes down one level and up two to the same file.
    const QStringList names{u"../outside"_s, u"sub/inner"_s, u"/etc/hostname"_s, u".."_s, u"sub/../../outside"_s};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        // A refused name gives a null image, unlike a name that is merely missing, which gives the
        // question mark symbol.
        EXPECT_TRUE(assetImage(name, layout.bin).isNull());
    }
}

TEST(AssetImage, ReadsTheFileAfreshEveryTime)
{
    Layout layout;
    Layout::writePicture(layout.beside + u"/logo.png"_s, besideColour);
    EXPECT_EQ(assetImage(u"logo"_s, layout.bin).pixelColor(0, 0), besideColour);
    // Overwrites the same path between two lookups: a remembered picture would still have the
    // first colour.
    Layout::writePicture(layout.beside + u"/logo.png"_s, installedColour);
    EXPECT_EQ(assetImage(u"logo"_s, layout.bin).pixelColor(0, 0), installedColour);
}

TEST(AssetImage, TheBuiltBundleHoldsTheViewsImages)
{
    // The build tree as once installed: <build>/bin beside <build>/share/zovevide/.
    const QString bin = QDir::cleanPath(QStringLiteral(ZV_RESOURCE_BUNDLE_DIR) + u"/../../../bin"_s);
    for (const QString& name :
         {u"logo_icon_bluebg_white"_s, u"workspace-bottom-waves"_s, u"Zovevide-Windows-Profile-Info-Pattern"_s}) {
        SCOPED_TRACE(name.toStdString());
        const QImage image = assetImage(name, bin);
        // Three different failures are kept apart: null is a refused name, the fallback a picture
        // not found, and the comparison with the source file catches a wrong picture.
        EXPECT_FALSE(image.isNull());
        EXPECT_NE(image, fallback());
        EXPECT_EQ(image, QImage(QStringLiteral(ZV_RESOURCE_BUNDLE_DIR) + u"/"_s + name + u".png"_s));
        // This executable's own lookup finds the bundle beside it.
        EXPECT_EQ(assetImage(name), image);
    }
}

TEST(AssetImage, ALargeImageIsTheBundlesOwnWhetherDecodedAheadOrWhenAsked)
{
    const QString waves = u"workspace-bottom-waves"_s;
    // QImage equality also requires equal formats, so both sides are brought to one format and
    // only the pixels decide.
    const QImage expected = assetImage(waves).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Were the picture missing, the checks below would merely compare one fallback with another.
    ASSERT_NE(assetImage(waves), fallback());
    prefetchLargeAssetImage(waves);
    EXPECT_EQ(largeAssetImage(waves).convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    // The prefetched one was handed over: this one is decoded now, the same.
    EXPECT_EQ(largeAssetImage(waves).convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
    // The rules of the bundle hold for it too, ahead or not.
    prefetchLargeAssetImage(u"missing"_s);
    EXPECT_EQ(largeAssetImage(u"missing"_s), fallback());
    prefetchLargeAssetImage(u"../outside"_s);
    EXPECT_TRUE(largeAssetImage(u"../outside"_s).isNull());
}
