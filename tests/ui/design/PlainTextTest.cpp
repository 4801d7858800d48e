// Components that show a caller's text show it as it is, markup included.

#include "ui/design/OneLineLabel.h"
#include "ui/design/TWEmptyState.h"
#include "ui/design/TWFonts.h"
#include "ui/design/TWSectionHeader.h"
#include "ui/design/TWStatusPill.h"
#include "ui/design/TWText.h"
#include "ui/design/TWTokens.h"

#include "ui/design/DesignTestSupport.h"
#include "ui/design/MarkupProbe.h"

#include <QTextDocument>
#include <QVBoxLayout>

// Hostile-looking markup and awkward characters are passed through the components and text
// helpers, and what comes out is compared with the plain characters that went in. The first test
// builds one label per table row from a shared MarkupProbe string, lays it out in a fresh window
// and lets the probe judge the rendered pixels. The other two call TWText directly, reading a
// tooltip back through a QTextDocument and checking the replacement of line breaks.
TEST(DesignText, MarkupIsShownAsItIs)
{
    DesignTest::installStyle();
    const MarkupProbe markup;
    struct Row
    {
        const char* name;
        std::function<QLabel*(QWidget*)> make;
    };
    const QString& text = markup.text();
    const Row rows[] = {
        {"status pill", [&](QWidget* parent) { return new TWStatusPill(text, TWTokens::success, parent); }},
        {"section title", [&](QWidget* parent) { return (new TWSectionHeader(text, text, parent))->titleLabel(); }},
        {"section subtitle",
         [&](QWidget* parent) { return (new TWSectionHeader(QStringLiteral("设置"), text, parent))->subtitleLabel(); }},
        {"empty state title",
         [&](QWidget* parent) {
             return (new TWEmptyState(text, QStringLiteral("clock"), std::nullopt, parent))->titleLabel();
         }},
        {"empty state message",
         [&](QWidget* parent) {
             return (new TWEmptyState(QStringLiteral("暂无"), QStringLiteral("clock"), text, parent))->messageLabel();
         }},
        {"one-line label", [&](QWidget* parent) { return new OneLineLabel(text, parent); }},
        {"text label",
         [&](QWidget* parent) { return TWText::label(text, TWFonts::system(13), TWTokens::mainText, parent); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        QLabel* label = row.make(&window);
        // A label that is not a direct child of the window sits inside a composite component, so
        // that component goes into the column; adding the inner label would pull it out of its own
        // parent.
        column->addWidget(label->parentWidget() == &window ? label : label->parentWidget());
        window.resize(700, 300);
        window.show();
        markup.expectShownLiterally(*label);
    }
}

TEST(DesignText, PlainToolTipShowsItsTextAsItIs)
{
    for (const QString& text : {QStringLiteral("<b>x</b> <img src=\"/etc/hostname\"> & 1 < 2"),
                                QStringLiteral("第一行\n  第二行 &amp;"), QStringLiteral("普通")}) {
        const QString tip = TWText::plainToolTip(text);
        // Even the text without any markup must come back recognisable as rich text, so that it is
        // read as HTML and its escapes are decoded rather than displayed.
        ASSERT_TRUE(Qt::mightBeRichText(tip));
        QTextDocument document;
        document.setHtml(tip);
        EXPECT_EQ(document.toPlainText(), text);
    }
    EXPECT_EQ(TWText::plainToolTip(QString()), QString());
}

TEST(DesignText, OneLineTurnsEveryLineBreakIntoASpace)
{
    // Replacement goes character by character, so "\r\n" between b and c becomes two spaces, while
    // the tab before i is kept.
    EXPECT_EQ(TWText::oneLine(QStringLiteral("a\nb\r\nc\u2028d\u2029e\u0085f\vg\fh\ti")),
              QStringLiteral("a b  c d e f g h\ti"));
    EXPECT_EQ(TWText::oneLine(QString()), QString());
}
