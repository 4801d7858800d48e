// The glossary page's layout with long, marked-up, mixed-script texts: nothing outside its place, nothing
// overlapping, one-line texts whole unless they end in "…" on purpose. Under Xvfb also a screenshot.

#include "ui/pages/glossary/GlossaryPage.h"

#include "app/store/StoreHarness.h"
#include "support/WidgetAudit.h"
#include "ui/design/DesignTestSupport.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The repeats give 7 × 20 = 140 Chinese characters followed by 34 × 3 = 102 Latin letters, 242 in
// all, with no space at which a line could break between words.
const QString longWord = u"超长的专有名词"_s.repeated(20) + u"Supercalifragilisticexpialidocious"_s.repeated(3);
const QStringList tricky{
    longWord,
    u"<b>x</b>"_s,
    u"<img src=\"/usr/share/pixmaps/debian-logo.png\">"_s,
    u"🎙️语音输入🎉"_s,
    u"مرحبا بالعالم"_s,
    u"第一行\n第二行"_s,
};

// A store with the long-text fixtures, its page at `size`, and the page's status line holding a failed import's
// message that names a long file.
struct FilledPage
{
    // The order matters: the store comes from the harness and the page works on the store. Members
    // are destroyed in reverse, so the page goes before the store it refers to.
    StoreHarness harness;
    AppStore& store;
    GlossaryPage page;
    QTemporaryDir folder;

    // The comma operator installs the style before the page is constructed, so its widgets are
    // built under that style from the start.
    FilledPage(QSize size, bool filled) : store(harness.start()), page((DesignTest::installStyle(), store))
    {
        if (filled) {
            QList<GlossaryEntry> words;
            for (int i = 0; i < 24; ++i)
                words.append(GlossaryEntry{QUuid::createUuid(), u"常用词%1"_s.arg(i)});
            for (const QString& text : tricky)
                words.append(GlossaryEntry{QUuid::createUuid(), text});
            store.setGlossary(words);
            QList<CorrectionEntry> rules;
            // Each text is used once as the heard side and once as the replacement, so the six
            // texts give twelve rules and both halves of a row are put under strain.
            for (const QString& text : tricky) {
                rules.append(CorrectionEntry{QUuid::createUuid(), text, u"正确"_s});
                rules.append(CorrectionEntry{QUuid::createUuid(), u"错误"_s, text});
            }
            store.setCorrections(rules);
        }
        page.resize(size);
        page.show();
        if (!filled)
            return;
        // Opens the entry row, so that its two fields take up space and are part of the audited
        // layout.
        page.addCorrectionButton()->click();
        page.heardField()->setText(longWord);
        page.replacementField()->setText(tricky[2]);
        page.wordField()->setText(longWord);
        const QString name = u"一个名字很长很长的词库文件"_s.repeated(4) + u".txt"_s;
        // The byte 0xFF can't occur in UTF-8, so the import of this file has to fail with a
        // message that holds its long name.
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write("\xFF") != 1)
            qFatal("cannot write the fixture");
        file.close();
        // This picker answers at once with the fixture file and no dialog opens. The URL is
        // captured by value, as the local QFile is gone by the time the page may ask again.
        page.setFilePicker(
            [url = QUrl::fromLocalFile(file.fileName())](QWidget&, const QString&, const QStringList&,
                                                         std::function<void(std::optional<QUrl>)> done) { done(url); });
        page.importWordsButton()->click();
        // The import ends later than the click, so the audit must wait for the message or it would
        // miss the long status line.
        waitUntil([&] { return !page.statusMessage().isEmpty(); });
    }
};

void expectNoFindings(GlossaryPage& page)
{
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(page);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

} // namespace

TEST(GlossaryPageLayout, HoldsLongTextsAt1000x680)
{
    for (const bool filled : {true, false}) {
        SCOPED_TRACE(filled ? "filled" : "empty");
        FilledPage fixture(QSize(1000, 680), filled);
        // Proves the fixture reached the wanted state before the audit: the filled page shows the
        // failed import, and the empty page has no such message.
        ASSERT_EQ(fixture.page.statusMessage().startsWith(u"导入失败："_s), filled);
        expectNoFindings(fixture.page);
    }
}

TEST(GlossaryPageLayout, ScreenshotAt1200x750)
{
    if (QGuiApplication::platformName() != u"xcb"_s)
        GTEST_SKIP() << "screenshots are taken under Xvfb";
    FilledPage fixture(QSize(1200, 750), true);
    // Waits until the window system has exposed the window, so that the audit and the picture see
    // it on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fixture.page));
    expectNoFindings(fixture.page);
    EXPECT_FALSE(WidgetAudit::saveScreenshot(fixture.page, u"glossary"_s).isEmpty());
    FilledPage empty(QSize(1200, 750), false);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty.page));
    expectNoFindings(empty.page);
    EXPECT_FALSE(WidgetAudit::saveScreenshot(empty.page, u"glossary-empty"_s).isEmpty());
}
