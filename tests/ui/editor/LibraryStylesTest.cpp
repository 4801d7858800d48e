// The library pages' card border, heading and buttons: sizes, fonts, colours.

#include "ui/design/FixedColors.h"
#include "ui/design/TWTokens.h"
#include "ui/design/WrappingLabel.h"
#include "ui/editor/LibraryBorder.h"
#include "ui/editor/LibraryButtonStyle.h"
#include "ui/editor/LibraryHeading.h"

#include "ui/design/DesignTestSupport.h"
#include "support/WidgetAudit.h"

#include <QFontInfo>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using DesignTest::near;
using DesignTest::over;

namespace {

// A widget painted all over in one colour.
QWidget* solid(const QColor& colour, QSize size)
{
    // A plain QWidget paints no background of its own as a child, so without auto-fill the palette
    // colour would not appear. The widget comes back without a parent, so the caller must put it
    // somewhere that owns it.
    auto* widget = new QWidget;
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setFixedSize(size);
    return widget;
}

// Counts the pixels of row y that near accepts as the colour. The row is in picture pixels and has
// to lie inside the picture.
int countNear(const QImage& picture, const QColor& colour, int y, int tolerance = 6)
{
    int count = 0;
    for (int x = 0; x < picture.width(); ++x)
        count += near(picture.pixelColor(x, y), colour, tolerance) ? 1 : 0;
    return count;
}

} // namespace

// Runs each variant through the same checks, at rest and pressed. The expected size hint is the
// text's advance plus the padding on both sides: text + 36 by 34 for the normal buttons, text + 12
// by 26 for the compact ones.
TEST(LibraryButtonStyle, DrawsTheFourVariantsAtTheirSizesFontsAndColours)
{
    DesignTest::installStyle();
    struct Row
    {
        const char* name;
        bool primary, compact;
        int pixels, padding, height;
        QColor text;
    };
    const Row rows[] = {
        {"outlined", false, false, 12, 18, 34, FixedColors::libraryOutlinedText},
        {"outlined compact", false, true, 11, 6, 26, FixedColors::libraryOutlinedText},
        {"primary", true, false, 12, 18, 34, FixedColors::white},
        {"primary compact", true, true, 11, 6, 26, FixedColors::white},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        // The window owns the button, so both go at the end of each row and no style or pressed
        // state carries over to the next.
        auto* button = new QPushButton(u"恢复到正文"_s, &window);
        LibraryButtonStyle::apply(*button, row.primary, row.compact);
        // Showing polishes the button, so the font and the metrics below are read after any change
        // the style makes at that point.
        window.show();
        // QFontInfo reports the font that was really matched, while QFont would only repeat what
        // was asked for.
        const QFontInfo font(button->font());
        EXPECT_EQ(font.pixelSize(), row.pixels);
        // Medium draws the regular face.
        EXPECT_EQ(font.weight(), QFont::Normal);
        const int text = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_EQ(button->sizeHint(), QSize(text + 2 * row.padding, row.height));
        EXPECT_EQ(button->minimumHeight(), row.height);

        // The 40 extra pixels put 20 more on each side of the centred text. It then starts at
        // column 38 with padding 18, or at column 26 with padding 6, which leaves the first 20
        // columns free for the check on the ends.
        button->resize(button->sizeHint().width() + 40, row.height);
        const QColor behind = button->palette().color(QPalette::Window);
        const QColor fill = row.primary ? TWTokens::brandBlue : FixedColors::white;
        for (const bool pressed : {false, true}) {
            SCOPED_TRACE(pressed ? "pressed" : "at rest");
            // Sets the pressed look directly; setDown emits no clicked signal.
            button->setDown(pressed);
            const QImage picture = DesignTest::picture(*button);
            // Only the primary button changes when pressed. The outlined one is expected to stay
            // white in both states.
            const QColor expected = row.primary && pressed ? over(TWTokens::brandBlue, behind, 0.8) : fill;
            // Column 4 at half height is past the border and well before the text, so it shows the
            // bare fill.
            EXPECT_TRUE(near(picture.pixelColor(4, row.height / 2), expected))
                << picture.pixelColor(4, row.height / 2).name().toStdString();
            EXPECT_EQ(picture.pixelColor(0, 0), behind) << "a rounded corner";
            // The middle of the top row is away from the rounded corners. A primary button has no
            // separate border colour there: the edge follows the fill, pressed or not.
            const QColor edge = picture.pixelColor(button->width() / 2, 0);
            EXPECT_TRUE(near(edge, row.primary ? expected : FixedColors::libraryBorder)) << edge.name().toStdString();
            // The text, centred: its colour in the middle of the button, none near the ends.
            EXPECT_GT(countNear(picture, row.text, row.height / 2), 0);
            const QImage ends = picture.copy(0, 0, 20, row.height);
            EXPECT_EQ(countNear(ends, row.text, row.height / 2, 0), 0);
        }
    }
}

// A disabled primary button must still paint the enabled blue. Row 17 is half of the normal height
// of 34.
TEST(LibraryButtonStyle, HasNoDisabledLookOfItsOwn)
{
    DesignTest::installStyle();
    QPushButton button(u"同步中…"_s);
    LibraryButtonStyle::apply(button, true, false);
    button.resize(button.sizeHint());
    button.setEnabled(false);
    EXPECT_TRUE(near(DesignTest::picture(button).pixelColor(4, 17), TWTokens::brandBlue));
    // Reads the variant back from the style that apply installed; the cast gives null if the
    // button carries some other style, hence the ASSERT before it is used.
    const auto* style = qobject_cast<LibraryButtonStyle*>(button.style());
    ASSERT_NE(style, nullptr);
    EXPECT_TRUE(style->primary());
    EXPECT_FALSE(style->compact());
}

// The card must add nothing to its content's 120 by 60. The content is one solid dark block
// reaching every edge, so a border pixel found on row 0 or column 119 shows that the line is drawn
// over the content and not around it.
TEST(LibraryBorder, KeepsTheContentsSizeOnAWhiteCardCutAtTheCorners)
{
    DesignTest::installStyle();
    QWidget container;
    container.resize(300, 200);
    auto* column = new QVBoxLayout(&container);
    // Without margins the card starts at the container's origin, so picture coordinates are also
    // card coordinates.
    column->setContentsMargins(0, 0, 0, 0);
    auto* card = libraryBorder(solid(TWTokens::mainText, QSize(120, 60)));
    // The alignment keeps the layout from stretching the card over the whole 300 by 200 container.
    column->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    container.show();
    QCoreApplication::processEvents();

    EXPECT_EQ(card->geometry(), QRect(0, 0, 120, 60));
    EXPECT_EQ(card->content()->geometry(), QRect(0, 0, 120, 60)) << "no padding";
    const QImage picture = DesignTest::picture(container);
    const QColor behind = container.palette().color(QPalette::Window);
    EXPECT_EQ(picture.pixelColor(0, 0), behind) << "content cut at the rounded corner";
    // The last column is 119 and the last row 59, so this is the corner opposite to the one above.
    EXPECT_EQ(picture.pixelColor(119, 59), behind);
    EXPECT_EQ(picture.pixelColor(60, 0), FixedColors::libraryBorder);
    EXPECT_EQ(picture.pixelColor(0, 30), FixedColors::libraryBorder);
    EXPECT_EQ(picture.pixelColor(119, 30), FixedColors::libraryBorder);
    EXPECT_EQ(picture.pixelColor(60, 59), FixedColors::libraryBorder);
    EXPECT_EQ(picture.pixelColor(60, 30), TWTokens::mainText);
    EXPECT_EQ(picture.pixelColor(200, 100), behind) << "the card stays at the content's size";
}

// Checks the fonts and colours of both labels, then the geometry: a long subtitle in a narrow page
// has to grow in height and move the next widget down, not overlap it or be cut.
TEST(LibraryHeading, ShowsTitleOverAWrappingSubtitleThatPushesTheRestDown)
{
    DesignTest::installStyle();
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The phrase has 15 characters, so eight of them make 120. At about 12 pixels each that is
    // some 1440 pixels, more than five times the page width of 260. The tag at the end must come
    // back from text() unchanged.
    const QString subtitle = u"管理角色档案、个人习惯与话术；"_s.repeated(8) + u"<b>x</b>"_s;
    LibraryHeading* block = heading(u"角色与资料"_s, subtitle);
    column->addWidget(block);
    QWidget* below = solid(TWTokens::divider, QSize(50, 20));
    column->addWidget(below);
    // The stretch takes the height left over, so the heading is not spread out to fill the page.
    column->addStretch();
    page.resize(260, 400);
    page.show();
    QCoreApplication::processEvents();

    const QFontInfo title(block->titleLabel()->font());
    EXPECT_EQ(title.pixelSize(), 24);
    EXPECT_EQ(title.weight(), QFont::Bold);
    EXPECT_EQ(block->titleLabel()->palette().color(QPalette::WindowText), FixedColors::libraryHeadingTitle);
    const QFontInfo small(block->subtitleLabel()->font());
    EXPECT_EQ(small.pixelSize(), 12);
    EXPECT_EQ(small.weight(), QFont::Normal);
    EXPECT_EQ(block->subtitleLabel()->palette().color(QPalette::WindowText), FixedColors::libraryHeadingSubtitle);
    EXPECT_EQ(block->subtitleLabel()->text(), subtitle) << "shown as it is";

    // QRect::bottom() is the last row inside the rectangle, so the first row beneath it is
    // bottom() + 1.
    EXPECT_EQ(block->subtitleLabel()->y(), block->titleLabel()->geometry().bottom() + 1 + LibraryHeading::spacing);
    const int oneLine = block->subtitleLabel()->fontMetrics().height();
    EXPECT_GT(block->subtitleLabel()->height(), 3 * oneLine) << "wrapped onto further lines";
    EXPECT_GE(below->y(), block->geometry().bottom() + 1);
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(page);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}
