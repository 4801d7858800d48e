// The design components: sizes, fonts, colours and behaviour.

#include "ui/design/CardPatternBackground.h"
#include "ui/design/FixedColors.h"
#include "ui/design/MacModalCloseButton.h"
#include "ui/design/NavigationIcon.h"
#include "ui/design/SymbolLabel.h"
#include "ui/design/TWCard.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWPrimaryButtonStyle.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QEnterEvent>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using DesignTest::over;

namespace {

// QFontInfo reports the font actually in use rather than the one requested, so a size or weight
// that the system could not match shows up here.
void expectFont(const QWidget& widget, int pixels, int weight)
{
    const QFontInfo used(widget.font());
    EXPECT_EQ(used.pixelSize(), pixels);
    EXPECT_EQ(used.weight(), weight);
}

// Reads the colour the widget is set to use for its text, not a painted pixel, so antialiasing
// plays no part.
QColor textColour(const QWidget& widget)
{
    return widget.palette().color(QPalette::WindowText);
}

} // namespace

TEST(TWCard, PadsItsContentOnAWhiteRoundedCardWithADividerOutline)
{
    DesignTest::installStyle();
    auto* content = new QVBoxLayout;
    auto* inner = new QWidget;
    // A fixed content size makes the card's size predictable: 100 + 2 × 20 = 140 wide and 40 + 2 ×
    // 20 = 80 high.
    inner->setFixedSize(100, 40);
    content->addWidget(inner);
    TWCard card(content);
    card.resize(card.sizeHint());
    card.show();

    EXPECT_EQ(card.size(), QSize(140, 80));
    EXPECT_EQ(inner->geometry(), QRect(20, 20, 100, 40));
    const QImage picture = DesignTest::picture(card);
    const QColor window = card.palette().color(QPalette::Window);
    EXPECT_EQ(picture.pixelColor(0, 0), window) << "outside the rounded corner";
    // The outline is sampled at the middle of each side, away from the rounded corners. The card
    // is 140 by 80, so its last column is 139 and its last row 79.
    EXPECT_EQ(picture.pixelColor(70, 0), TWTokens::divider);
    EXPECT_EQ(picture.pixelColor(0, 40), TWTokens::divider);
    EXPECT_EQ(picture.pixelColor(139, 40), TWTokens::divider);
    EXPECT_EQ(picture.pixelColor(70, 79), TWTokens::divider);
    // One point in the padding and one over the content, which must not paint a background of its
    // own.
    EXPECT_EQ(picture.pixelColor(10, 10), TWTokens::surface);
    EXPECT_EQ(picture.pixelColor(70, 40), TWTokens::surface);
}

TEST(TWPrimaryButtonStyle, IsBlueWithWhiteTextAndDarkensWhilePressed)
{
    DesignTest::installStyle();
    QWidget window;
    auto* button = new QPushButton(u"停止并识别"_s, &window);
    TWPrimaryButtonStyle::apply(*button);
    auto* withSymbol = new QPushButton(u"开始说话"_s, &window);
    TWPrimaryButtonStyle::apply(*withSymbol, u"mic.fill"_s);
    window.show();

    expectFont(*button, 13, QFont::Bold);
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    // The padding adds 36 to the text's width, 18 on each side, and the height is 36 whatever the
    // text.
    EXPECT_EQ(button->sizeHint(), QSize(text + 36, 36));
    // A symbol widens the button by its own width and the spacing, on top of the same 36 of
    // padding.
    EXPECT_EQ(withSymbol->sizeHint().width(), withSymbol->fontMetrics().horizontalAdvance(withSymbol->text()) +
                                                  withSymbol->iconSize().width() + TWPrimaryButtonStyle::iconSpacing +
                                                  36);
    EXPECT_EQ(withSymbol->focusPolicy(), Qt::StrongFocus);

    button->resize(button->sizeHint());
    const QColor window_ = button->palette().color(QPalette::Window);
    // Halfway down the 36 pixel height and left of the text, which begins 18 pixels in, so this
    // pixel shows nothing but the fill.
    const QPoint fill(5, 18);
    struct Row
    {
        const char* name;
        bool down, enabled;
        QColor expected;
    };
    // The pressed fill is 0.82 of the blue mixed with 0.18 of the window colour behind it.
    // Disabled expects the plain blue, so the style must not let Qt grey it out.
    const Row rows[] = {
        {"at rest", false, true, TWTokens::brandBlue},
        {"pressed", true, true, over(TWTokens::brandBlue, window_, 0.82)},
        {"disabled: no look of its own", false, false, TWTokens::brandBlue},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both states are set for every row, since the same button is reused and would otherwise
        // keep the last row's look.
        button->setDown(row.down);
        button->setEnabled(row.enabled);
        const QImage picture = DesignTest::picture(*button);
        EXPECT_TRUE(DesignTest::near(picture.pixelColor(fill), row.expected))
            << picture.pixelColor(fill).name().toStdString();
        EXPECT_EQ(picture.pixelColor(0, 0), window_) << "a rounded corner";
        // The text is white on the blue.
        int white = 0;
        // Scans the line through the middle of the text, leaving out the padding on both sides.
        // Only pure white counts, and as glyph edges are blended with the blue, one such pixel is
        // enough.
        for (int x = 18; x < button->width() - 18; ++x)
            white += picture.pixelColor(x, 18) == FixedColors::white ? 1 : 0;
        EXPECT_GT(white, 0);
    }
}

TEST(TWSectionHeader, ShowsTheTitleAndOnlyAGivenSubtitle)
{
    DesignTest::installStyle();
    TWSectionHeader both(u"常用词库"_s, u"让专有名词识别更准"_s);
    both.show();
    expectFont(*both.titleLabel(), 22, QFont::Bold);
    EXPECT_EQ(textColour(*both.titleLabel()), TWTokens::mainText);
    ASSERT_NE(both.subtitleLabel(), nullptr);
    expectFont(*both.subtitleLabel(), 13, QFont::Normal);
    EXPECT_EQ(textColour(*both.subtitleLabel()), TWTokens::secondaryText);
    // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a title at 0 that
    // is 30 high has its bottom at 29, and a subtitle at 35 leaves 35 - 29 - 1 = 5 free rows.
    EXPECT_EQ(both.subtitleLabel()->y() - both.titleLabel()->geometry().bottom() - 1, 5);
    EXPECT_EQ(both.subtitleLabel()->x(), both.titleLabel()->x()) << "leading-aligned";

    TWSectionHeader titleOnly(u"设置"_s, std::nullopt);
    titleOnly.show();
    EXPECT_EQ(titleOnly.subtitleLabel(), nullptr);
    // Without a subtitle the spacing has to go too, not just the label, or the header would be
    // taller than its title.
    EXPECT_EQ(titleOnly.sizeHint().height(), titleOnly.titleLabel()->sizeHint().height());
}

TEST(TWStatusPill, IsItsColourOverItsColourAtATenth)
{
    DesignTest::installStyle();
    // The last colour is written out here rather than taken from the tokens, which shows that the
    // pill derives its tint from whatever colour it is given.
    const QColor colours[] = {TWTokens::success, TWTokens::warning, TWTokens::danger, TWTokens::weChatGreen,
                              QColor(120, 20, 200)};
    for (const QColor& colour : colours) {
        SCOPED_TRACE(colour.name().toStdString());
        TWStatusPill pill(u"连接正常"_s, colour);
        pill.show();
        expectFont(pill, 11, QFont::Normal);
        EXPECT_EQ(textColour(pill), colour);
        const QFontMetrics metrics(pill.font());
        // The padding is 18 across and 10 down in total, around text measured in the pill's own
        // font.
        EXPECT_EQ(pill.sizeHint(), QSize(metrics.horizontalAdvance(pill.text()) + 18, metrics.height() + 10));
        EXPECT_EQ(pill.size(), pill.sizeHint());
        const QImage picture = DesignTest::picture(pill);
        const QColor window = pill.palette().color(QPalette::Window);
        // Row 2 lies in the padding above the text. On a white window a channel of 120 would
        // become 0.1 × 120 + 0.9 × 255 = 241.5, so rounding makes an exact comparison too strict.
        EXPECT_TRUE(DesignTest::near(picture.pixelColor(pill.width() / 2, 2), over(colour, window, 0.1)));
        EXPECT_EQ(picture.pixelColor(0, 0), window) << "a capsule";
    }
    TWStatusPill pill(u"待验证"_s, TWTokens::warning);
    // A later colour has to reach both the text and the tint behind it, as both come from the same
    // value.
    pill.setColor(TWTokens::success);
    pill.show();
    EXPECT_EQ(textColour(pill), TWTokens::success);
    EXPECT_TRUE(DesignTest::near(DesignTest::picture(pill).pixelColor(pill.width() / 2, 2),
                                 over(TWTokens::success, pill.palette().color(QPalette::Window), 0.1)));
}

TEST(TWEmptyState, CentresItsSymbolTitleAndOnlyAGivenMessageInItsArea)
{
    DesignTest::installStyle();
    for (const std::optional<QString>& message : {std::optional<QString>(), std::optional(u"换个关键词试试。"_s)}) {
        SCOPED_TRACE(message ? "with a message" : "without a message");
        QWidget area;
        auto* layout = new QVBoxLayout(&area);
        // With no margins the state is given the whole 500 by 400 area, which the geometry check
        // relies on.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* state = new TWEmptyState(u"暂无调用记录"_s, u"clock"_s, message, &area);
        layout->addWidget(state);
        area.resize(500, 400);
        area.show();

        EXPECT_EQ(state->geometry(), area.rect()) << "fills what it is given";
        EXPECT_EQ(state->symbolLabel()->symbol(), u"clock"_s);
        EXPECT_EQ(state->symbolLabel()->pixels(), 28);
        EXPECT_EQ(state->symbolLabel()->color(), TWTokens::withOpacity(TWTokens::secondaryText, 0.7));
        expectFont(*state->titleLabel(), 14, QFont::Normal);
        EXPECT_EQ(textColour(*state->titleLabel()), TWTokens::mainText);
        EXPECT_EQ(state->titleLabel()->y() - state->symbolLabel()->geometry().bottom() - 1, 9);
        // Follows the lowest label present, so that the centring below is measured on the whole
        // block, with or without a message.
        QWidget* last = state->titleLabel();
        if (message) {
            ASSERT_NE(state->messageLabel(), nullptr);
            expectFont(*state->messageLabel(), 12, QFont::Normal);
            EXPECT_EQ(textColour(*state->messageLabel()), TWTokens::secondaryText);
            EXPECT_TRUE(state->messageLabel()->wordWrap());
            EXPECT_EQ(state->messageLabel()->y() - state->titleLabel()->geometry().bottom() - 1, 9);
            last = state->messageLabel();
        } else {
            EXPECT_EQ(state->messageLabel(), nullptr);
        }
        // The free space above the symbol is compared with that below the last label. An odd
        // remainder cannot be split evenly, for instance 301 into 150 and 151, so a difference of
        // 1 is allowed.
        const int above = state->symbolLabel()->y();
        const int below = area.height() - last->geometry().bottom() - 1;
        EXPECT_LE(std::abs(above - below), 1) << "centred vertically";
        // QRect::center() rounds down: a label spanning the full 500 pixels has its centre at 249
        // while half the area is 250.
        EXPECT_LE(std::abs(state->symbolLabel()->geometry().center().x() - area.width() / 2), 1);
    }
}

TEST(NavigationIcon, IsThePagesSymbolInATwentyPixelFrameSemiboldWhenSelected)
{
    DesignTest::installStyle();
    struct Row
    {
        AppPage page;
        const char* symbol;
    };
    const Row rows[] = {
        {AppPage::home, "house"},         {AppPage::models, "circle.grid.2x2"},
        {AppPage::inputModes, "mic"},     {AppPage::roles, "person.crop.square"},
        {AppPage::materials, "doc"},      {AppPage::glossary, "book.closed"},
        {AppPage::settings, "gearshape"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.symbol);
        QWidget entry;
        auto* line = new QHBoxLayout(&entry);
        auto* regular = new NavigationIcon(row.page, false, TWTokens::mainText, &entry);
        auto* selected = new NavigationIcon(row.page, true, TWTokens::brandBlue, &entry);
        line->addWidget(regular);
        line->addWidget(selected);
        // Takes up the spare width after the two icons, so the line has no need to spread them
        // over the 300 pixels.
        line->addStretch();
        entry.resize(300, 60);
        entry.show();
        EXPECT_EQ(regular->symbol(), QString::fromUtf8(row.symbol));
        EXPECT_EQ(regular->size(), QSize(20, 20));
        EXPECT_EQ(selected->size(), QSize(20, 20));
        EXPECT_EQ(regular->pixels(), 17);
        EXPECT_EQ(selected->weight(), SymbolIcon::Weight::semibold);
        EXPECT_EQ(regular->weight(), SymbolIcon::Weight::regular);
        const QImage thin = DesignTest::drawing(*regular);
        const QImage bold = DesignTest::drawing(*selected);
        // The same symbol in a heavier weight must cover more of the frame. This checks that the
        // weight is really drawn and not just stored.
        EXPECT_GT(DesignTest::ink(bold), DesignTest::ink(thin));
        // The heavier strokes must still fit the frame, or the selected icon would look cut off.
        EXPECT_TRUE(QRect(0, 0, 20, 20).contains(DesignTest::inkBounds(bold)));
        // The icon stays on screen but reports itself as invisible and nameless, so that a screen
        // reader passes over it.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(selected);
        ASSERT_NE(face, nullptr);
        EXPECT_TRUE(face->state().invisible) << "hidden from assistive technology";
        EXPECT_TRUE(face->text(QAccessible::Name).isEmpty());
        EXPECT_EQ(selected->focusPolicy(), Qt::NoFocus);
    }
}

TEST(MacModalCloseButton, IsARedDiscThatShowsItsCrossWhileThePointerIsOverIt)
{
    DesignTest::installStyle();
    int runs = 0;
    // Not shown in an active window: the highlight follows the pointer all the same.
    MacModalCloseButton button([&runs] { ++runs; });
    button.show();
    EXPECT_EQ(button.size(), QSize(18, 18));
    EXPECT_EQ(button.toolTip(), u"关闭"_s);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&button);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), u"关闭弹窗"_s);
    EXPECT_EQ(face->role(), QAccessible::Button);
    EXPECT_EQ(button.focusPolicy(), Qt::StrongFocus);

    const QPoint centre(9, 9);
    // Inside the disc but clear of the cross, 5 pixels above the centre, so it shows the disc's
    // own fill whether or not the cross is drawn.
    const QPoint beside(9, 4);
    EXPECT_EQ(DesignTest::picture(button).pixelColor(centre), FixedColors::closeButtonFill);
    // The enter event is sent straight to the button, so the test depends neither on the real
    // pointer nor on an active window.
    QEnterEvent enter(QPointF(9, 9), QPointF(9, 9), QPointF(9, 9));
    QCoreApplication::sendEvent(&button, &enter);
    EXPECT_TRUE(button.isHovered());
    const QColor cross = DesignTest::picture(button).pixelColor(centre);
    // The margin of 60 demands a plainly visible cross, so a slight change of shade at the centre
    // would not pass.
    EXPECT_LT(cross.red(), FixedColors::closeButtonFill.red() - 60) << "the cross shows";
    EXPECT_EQ(DesignTest::picture(button).pixelColor(beside), FixedColors::closeButtonFill);
    // setDown() changes only the look and emits no click, so the action must still have run just
    // once after the real click below.
    button.setDown(true);
    EXPECT_EQ(DesignTest::picture(button).pixelColor(beside), FixedColors::closeButtonPressedFill);
    button.setDown(false);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&button, &leave);
    EXPECT_FALSE(button.isHovered());
    EXPECT_EQ(DesignTest::picture(button).pixelColor(centre), FixedColors::closeButtonFill);

    QTest::mouseClick(&button, Qt::LeftButton, {}, centre);
    EXPECT_EQ(runs, 1);
    // A dialog that hands over a new action closes with that one.
    int laterRuns = 0;
    button.setAction([&laterRuns] { ++laterRuns; });
    QTest::mouseClick(&button, Qt::LeftButton, {}, centre);
    // The new action replaces the first one instead of joining it: the old counter stays at 1
    // while the new one reaches 1.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(laterRuns, 1);
}

TEST(CardPatternBackground, StretchesItsPatternOverItsBaseInAnyAreaAndNoFurther)
{
    EXPECT_EQ(CardPatternBackground::rawValue(CardPatternBackground::Style::account),
              u"Zovevide-Windows-Profile-Info-Pattern"_s);
    EXPECT_EQ(CardPatternBackground::styleFromRawValue(u"Zovevide-Windows-Profile-Info-Pattern"_s),
              CardPatternBackground::Style::account);
    // The raw value must match exactly: another letter case, the enumerator's own name and a null
    // string all give no style.
    for (const QString& text : {u"zovevide-windows-profile-info-pattern"_s, u"account"_s, QString()})
        EXPECT_EQ(CardPatternBackground::styleFromRawValue(text), std::nullopt);

    // The pattern lies over the trailing part of the image, the leading part is bare.
    const CardPatternBackground background(CardPatternBackground::Style::account);
    const QColor outside(1, 2, 3);
    // Very wide, very tall and in between, because a pattern that kept its proportions could not
    // fill all three shapes.
    for (const QSize area : {QSize(2000, 60), QSize(300, 1000), QSize(500, 90)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(area.width()).arg(area.height()).toStdString());
        // The image is 20 pixels larger each way and the area starts at (10, 10), which leaves a
        // 10 pixel border in the marker colour where any painting past the area would show.
        QImage image(area + QSize(20, 20), QImage::Format_RGB32);
        image.fill(outside);
        QPainter painter(&image);
        background.paint(painter, QRectF(QPointF(10, 10), QSizeF(area)));
        // Ends the painting before the pixels are read, so that everything has been drawn by then.
        painter.end();

        EXPECT_EQ(image.pixelColor(5, 5), outside) << "clipped to the area";
        EXPECT_EQ(image.pixelColor(image.width() - 5, image.height() - 5), outside);
        EXPECT_EQ(image.pixelColor(10, 10), FixedColors::cardPatternBase);
        // The area's last row: for a height of 60 the image is 80 high, and 80 - 11 = 69 is the
        // same as 10 + 60 - 1.
        EXPECT_EQ(image.pixelColor(10, image.height() - 11), FixedColors::cardPatternBase);
        // Stretched, not fitted: the pattern reaches the area's trailing edge, its top and its bottom.
        const auto patterned = [&](const QRect& region) {
            // Regions are given relative to the area, and the 10 added to each coordinate moves
            // them past the border. One pixel that differs from the base is enough.
            for (int y = region.top(); y <= region.bottom(); ++y)
                for (int x = region.left(); x <= region.right(); ++x)
                    if (image.pixelColor(x + 10, y + 10) != FixedColors::cardPatternBase)
                        return true;
            return false;
        };
        // An eighth of the height, rounded down: 7 rows for 60, 11 for 90 and 125 for 1000.
        const int strip = area.height() / 8;
        // The last tenth of the width, for example columns 450 to 499 of 500. The two checks after
        // it use only the trailing half, since the pattern leaves the leading part bare.
        EXPECT_TRUE(patterned(QRect(area.width() * 9 / 10, 0, area.width() / 10, area.height())));
        EXPECT_TRUE(patterned(QRect(area.width() / 2, 0, area.width() / 2, strip)));
        EXPECT_TRUE(patterned(QRect(area.width() / 2, area.height() - strip, area.width() / 2, strip)));
    }
}
