// The application's style: the light scheme, the focus ring, the keyboard, names and the switch.

#include "ui/design/MacModalCloseButton.h"
#include "ui/design/TWStyle.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

using namespace Qt::Literals::StringLiterals;

namespace {

// The installed TWStyle is exercised through real widgets: palettes are read back, keys and clicks
// are sent, accessible names are queried and grabbed pictures are sampled for colours. Each test
// installs the style before it creates the widgets it checks, because palette, look and key
// handling are expected to come from it. Tables of rows drive the repeated cases, while the two
// helpers here turn an accessibility interface into a name and a picture into a yes or no about
// the blue ring. A widget without an accessibility interface yields an empty name.
QString accessibleName(QWidget& widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// Whether some pixel of the picture is the brand blue, alone or half over a light background.
bool showsBlue(const QImage& picture)
{
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            // Both conditions are needed: white (255, 255, 255) has no gap between blue and red,
            // and a dark navy (0, 0, 120) has the gap but is not bright enough. A half-blended
            // (128, 190, 255) passes with a gap of 127.
            if (pixel.blue() - pixel.red() > 60 && pixel.blue() > 180)
                return true;
        }
    }
    return false;
}

} // namespace

TEST(TWStyle, TheLightSchemeHoldsAfterADarkPaletteWasSetFirst)
{
    QPalette dark;
    for (const QPalette::ColorRole role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase})
        dark.setColor(role, QColor(30, 30, 30));
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        dark.setColor(role, QColor(230, 230, 230));
    // The dark colours go in before the style is installed, so that the installation has something
    // to override. Tooltips keep a palette of their own, which is why it is darkened separately.
    QApplication::setPalette(dark);
    QToolTip::setPalette(dark);

    DesignTest::installStyle();

    EXPECT_NE(qobject_cast<TWStyle*>(QApplication::style()), nullptr);
    QWidget window;
    QLineEdit field(&window);
    QPushButton button(u"好"_s, &window);
    QMenu menu;
    QMessageBox alert(QMessageBox::NoIcon, u"声笺"_s, u"消息"_s);
    QFileDialog files;
    struct Row
    {
        const char* name;
        QPalette palette;
        QPalette::ColorRole role;
        QColor expected;
    };
    // Rows hold copies of the palettes, taken from widgets created after the installation. The
    // menu, alert and file dialog have no parent, so they show what a separate top-level window
    // receives.
    const Row rows[] = {
        {"window", window.palette(), QPalette::Window, TWTokens::appBackground},
        {"window text", window.palette(), QPalette::WindowText, TWTokens::mainText},
        {"field", field.palette(), QPalette::Base, TWTokens::surface},
        {"field text", field.palette(), QPalette::Text, TWTokens::mainText},
        {"placeholder", field.palette(), QPalette::PlaceholderText, TWTokens::secondaryText},
        {"button", button.palette(), QPalette::Button, TWTokens::surface},
        {"button text", button.palette(), QPalette::ButtonText, TWTokens::mainText},
        {"selection", field.palette(), QPalette::Highlight, TWTokens::brandBlue},
        {"menu", menu.palette(), QPalette::Window, TWTokens::appBackground},
        {"alert", alert.palette(), QPalette::WindowText, TWTokens::mainText},
        {"file dialog", files.palette(), QPalette::Base, TWTokens::surface},
        {"tooltip", QToolTip::palette(), QPalette::ToolTipBase, TWTokens::surface},
        {"tooltip text", QToolTip::palette(), QPalette::ToolTipText, TWTokens::mainText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.palette.color(QPalette::Active, row.role), row.expected);
    }
    // A native dialog would be drawn by the platform and ignore the palette checked in the file
    // dialog row.
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)) << "Qt's own file dialog";
    window.setAutoFillBackground(true);
    window.resize(60, 40);
    // The field and the button were never laid out, so they stay in the top left corner at Qt's
    // default height of 30; row 35 lies beneath them and shows only the window.
    EXPECT_EQ(DesignTest::picture(window).pixelColor(50, 35), TWTokens::appBackground);
}

TEST(TWStyle, TabMovesAVisibleRingAndReturnOrSpaceActivates)
{
    DesignTest::installStyle();
    QWidget window;
    auto* line = new QHBoxLayout(&window);
    auto* first = new QPushButton(u"保存"_s, &window);
    auto* toggle = new QCheckBox(u"自动检查更新"_s, &window);
    auto* icon = new QToolButton(&window);
    icon->setToolTip(u"删除词条"_s);
    int closed = 0;
    auto* close = new MacModalCloseButton([&closed] { ++closed; }, &window);
    // Tab follows the order in which the children were created, and the layout repeats that order,
    // so the focus moves from left to right. The explicit list type is needed because the four
    // pointers have different types.
    for (QWidget* widget : std::initializer_list<QWidget*>{first, toggle, icon, close})
        line->addWidget(widget);
    window.show();
    QApplication::setActiveWindow(&window);
    // A widget reports focus only while its window is active, so all the focus checks below depend
    // on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    first->setFocus();
    // Taken while the focus is still on the first button, as the unfocused picture to compare with
    // after Tab.
    const QImage before = DesignTest::picture(*toggle);
    QTest::keyClick(first, Qt::Key_Tab);
    ASSERT_TRUE(toggle->hasFocus());
    EXPECT_NE(DesignTest::picture(*toggle), before) << "the ring shows on the focused control";
    QTest::keyClick(toggle, Qt::Key_Tab);
    EXPECT_TRUE(icon->hasFocus());
    QTest::keyClick(icon, Qt::Key_Tab);
    EXPECT_TRUE(close->hasFocus());
    EXPECT_TRUE(showsBlue(DesignTest::picture(*close))) << "the close button's ring";

    QSignalSpy pressed(first, &QPushButton::clicked);
    QSignalSpy toggled(toggle, &QCheckBox::toggled);
    QSignalSpy iconPressed(icon, &QToolButton::clicked);
    struct Row
    {
        const char* name;
        QWidget* widget;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // A function hides where the count comes from, a signal spy or the plain counter raised by
        // the close callback, so one loop can serve all the rows.
        std::function<int()> count;
    };
    const Row rows[] = {
        {"Return on a button outside a dialog", first, Qt::Key_Return, {}, [&] { return int(pressed.size()); }},
        {"Enter on the keypad", first, Qt::Key_Enter, Qt::KeypadModifier, [&] { return int(pressed.size()); }},
        {"Space on a button", first, Qt::Key_Space, {}, [&] { return int(pressed.size()); }},
        {"Return on a check box", toggle, Qt::Key_Return, {}, [&] { return int(toggled.size()); }},
        {"Space on a check box", toggle, Qt::Key_Space, {}, [&] { return int(toggled.size()); }},
        {"Return on an icon button", icon, Qt::Key_Return, {}, [&] { return int(iconPressed.size()); }},
        {"Return on the close button", close, Qt::Key_Return, {}, [&] { return closed; }},
        {"Space on the close button", close, Qt::Key_Space, {}, [&] { return closed; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.widget->setFocus();
        // Rows share their counters, so only the increase is compared: the three rows on the first
        // button take its spy from 0 to 3. For the check box each press flips the state, so
        // checking and unchecking both count.
        const int count = row.count();
        QTest::keyClick(row.widget, row.key, row.modifiers);
        EXPECT_EQ(row.count(), count + 1);
    }
    // With a modifier Return is another command, not a press.
    const qsizetype presses = pressed.size();
    // Unlike the keypad modifier in the table, which merely tells where the key sits, Control must
    // keep Return from pressing the button.
    QTest::keyClick(first, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(pressed.size(), presses);
    // A disabled button takes no press.
    first->setEnabled(false);
    QTest::keyClick(first, Qt::Key_Return);
    EXPECT_EQ(pressed.size(), presses);
}

TEST(TWStyle, AButtonIsNamedByItsTextElseByItsTooltip)
{
    DesignTest::installStyle();
    struct Row
    {
        const char* name;
        QString text, toolTip, givenName;
        QString expected;
    };
    // The rows set the precedence: text wins over a tooltip, a given name wins over a tooltip, and
    // with none of them the name is empty.
    const Row rows[] = {
        {"text", u"添加"_s, u"添加一个词"_s, {}, u"添加"_s},
        {"only a tooltip", {}, u"删除词条"_s, {}, u"删除词条"_s},
        {"neither", {}, {}, {}, {}},
        {"a name of its own", {}, u"关闭"_s, u"关闭弹窗"_s, u"关闭弹窗"_s},
    };
    QWidget window;
    window.show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* button = new QToolButton(&window);
        button->setText(row.text);
        button->setToolTip(row.toolTip);
        // The accessible name is left untouched unless the row gives one, so the other rows test
        // the name derived by the style.
        if (!row.givenName.isEmpty())
            button->setAccessibleName(row.givenName);
        button->show();
        EXPECT_EQ(accessibleName(*button), row.expected);
    }

    auto* button = new QToolButton(&window);
    button->show();
    button->setToolTip(u"删除规则"_s);
    EXPECT_EQ(accessibleName(*button), u"删除规则"_s) << "follows a tooltip given later";
    // A second change shows that the name taken from the first tooltip was not kept as if it had
    // been given explicitly.
    button->setToolTip(u"删除词条"_s);
    EXPECT_EQ(accessibleName(*button), u"删除词条"_s);
}

TEST(TWStyle, ASwitchShowsItsLabelFirstAndItsStateInTheBrandBlue)
{
    DesignTest::installStyle();
    QWidget window;
    auto* toggle = new QCheckBox(u"自动检查更新"_s, &window);
    TWStyle::useSwitchLook(*toggle);
    // No layout manages the check box, so it has to be sized by hand, and only after the switch
    // look is set, since the hint must include the 36 pixels of the switch. The option below
    // copies its rectangle from this size.
    toggle->resize(toggle->sizeHint());
    window.show();

    QStyleOptionButton option;
    option.initFrom(toggle);
    const QRect indicator = toggle->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, toggle);
    EXPECT_EQ(indicator.size(), QSize(36, 22));
    // QRect::right() is the last column inside the rectangle, hence the - 1: in a check box 136
    // wide the switch covers columns 100 to 135.
    EXPECT_EQ(indicator.right(), toggle->width() - 1) << "the switch comes after the label";
    EXPECT_GE(toggle->sizeHint().width(), toggle->fontMetrics().horizontalAdvance(toggle->text()) + 36);

    // The far side from the knob: the off track, then the on track.
    const QPoint offSide(indicator.right() - 7, indicator.center().y());
    // The knob changes ends with the state, so each state is sampled at the opposite end. With the
    // switch in columns 100 to 135, the off track is read at 128 and the on track at 107.
    const QPoint onSide(indicator.left() + 7, indicator.center().y());
    EXPECT_EQ(DesignTest::picture(*toggle).pixelColor(offSide), TWTokens::divider);
    // The label is anywhere the switch is: a click on the text switches it.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(4, toggle->height() / 2));
    // The click at x = 4 falls on the label, well left of the switch; if it did not toggle, the
    // colour of the on track could not be checked.
    ASSERT_TRUE(toggle->isChecked());
    EXPECT_EQ(DesignTest::picture(*toggle).pixelColor(onSide), TWTokens::brandBlue);
    // The text is drawn before the switch.
    const QImage picture = DesignTest::picture(*toggle);
    // Only the columns left of the switch are searched, and both loops end at the first dark
    // pixel. Lightness below 120 picks out the strokes of the text: a grey of 30 counts, while a
    // pale edge pixel of 200 does not.
    bool text = false;
    for (int x = 0; x < indicator.left() && !text; ++x)
        for (int y = 0; y < toggle->height() && !text; ++y)
            text = picture.pixelColor(x, y).lightness() < 120;
    EXPECT_TRUE(text);
}
