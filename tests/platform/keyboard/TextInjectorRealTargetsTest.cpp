// The text injector against real applications under openbox: chromium, whose browser process reads the
// clipboard at the keystroke with no time, a field focused or not, while a busy page pastes later; chromium-shell,
// Chromium's content layer without that browser UI, which reads with no time only to paste; firefox, which
// reads only when the page gets to the paste, with the server's time, and once more after the page's `paste`
// listeners; and mousepad (GTK 3), whose requests carry the time of the keystroke. The earlier clipboard is another
// program's (a paste_target).
#include "platform/keyboard/TextInjector.h"

#include "support/TestSupport.h"

#include "RealTargetsFixture.h"
#include "platform/x11/X11TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>

#include <sys/types.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

// Ordinary earlier contents: text another program copied, with its rich form.
const Formats ordinary{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                       {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};

// An injection ends by the restore limit after its keystroke, so by then after the paste is seen.
const int endAfterPasteMs = ms(TextInjector::restoreLimit + loadedMachineRoom);

// A page with one focused text field that logs each of its values, and a button. Its keydown handler is busy that many
// milliseconds on Ctrl, and its `paste` listener, which reads the pasted text as an editor's does, that many more; the
// test sets both by typing "busy,paste" digits and Enter, which also empties the field and gives it the focus; "b" then
// gives the focus to the button, "n" to the page's body. Every paste event is logged with the element it went to,
// without reading the clipboard (that would be one more reading of it). Logged lines are prefixed "zv-" so that they
// are told from the page's own source, which chromium echoes. Firefox logs no console: the title says the same (how
// often the settings were set, the settings, the field's values since, what the listener read), percent-encoded, so the
// test reads it off the window without touching the clipboard.
const char* const busyPage = R"(<!doctype html><meta charset="utf-8"><title>busy page</title>
<textarea id="field" style="width:90vw;height:80vh"></textarea><button id="button">a button</button>
<script>
const field = document.getElementById('field');
const button = document.getElementById('button');
let busyMs = 0, pasteMs = 0, settings = 0, digits = '', values = [], heard = '';
const busy = ms => {
  const start = performance.now();
  while (performance.now() - start < ms) {}
};
const show = () => document.title =
  `zv ${settings} ${busyMs},${pasteMs} [${values.map(encodeURIComponent).join(' ')}] ${encodeURIComponent(heard)}`;
field.addEventListener('input', () => {
  console.log('zv-value ' + encodeURIComponent(field.value));
  values.push(field.value);
  show();
});
field.addEventListener('paste', event => {
  heard = event.clipboardData.getData('text/plain');
  busy(pasteMs);
});
document.addEventListener('paste', event => console.log('zv-pasted ' + event.target.tagName), true);
addEventListener('keydown', event => {
  if (event.key === 'Control') {
    busy(busyMs);
  } else if (!event.ctrlKey && /^[0-9,]$/.test(event.key)) {
    digits += event.key;
    event.preventDefault();
  } else if (!event.ctrlKey && event.key === 'Enter') {
    [busyMs, pasteMs = 0] = digits.split(',').map(Number);
    digits = '';
    ++settings;
    values = [];
    heard = '';
    field.value = '';
    field.focus();
    event.preventDefault();
    console.log('zv-busy ' + busyMs + ',' + pasteMs);
    show();
  } else if (!event.ctrlKey && (event.key === 'b' || event.key === 'n')) {
    if (event.key === 'b')
      button.focus();
    else
      document.activeElement.blur();
    event.preventDefault();
    console.log('zv-focus ' + document.activeElement.tagName);
  }
}, true);
addEventListener('load', () => { field.focus(); console.log('zv-loaded'); show(); });
</script>)";

// The keys that set the page's busy times.
QStringList busyKeys(int busyMs, int pasteMs)
{
    QStringList keys{u"key"_s};
    for (const QChar digit : QString::number(busyMs))
        keys.append(digit);
    keys.append(u"comma"_s);
    for (const QChar digit : QString::number(pasteMs))
        keys.append(digit);
    return keys << u"Return"_s;
}

// The message of a console line of chromium's log ("[…:INFO:CONSOLE:1] "message", source: data:…", or
// "CONSOLE(1)]"); nothing for any other line. The source may quote the page, logged words and all.
std::optional<QString> consoleMessage(const QByteArray& line)
{
    const qsizetype header = line.indexOf(":INFO:CONSOLE");
    const qsizetype close = line.indexOf("] \"");
    if (!line.startsWith('[') || header < 0 || close < header || line.left(close).contains(' '))
        return std::nullopt;
    const qsizetype start = close + 3;
    const qsizetype end = line.indexOf("\", source: ", start);
    if (end < 0)
        return std::nullopt;
    return QString::fromUtf8(line.mid(start, end - start));
}

// The end of an application's log: why it went, when it did.
std::string logTail(const ApplicationUnderTest& application)
{
    QList<QByteArray> lines = application.errorLines();
    lines = lines.mid(std::max<qsizetype>(0, lines.size() - 20));
    return lines.join('\n').left(6000).toStdString();
}

// The busy page as a data: URL.
QString busyPageUrl()
{
    return u"data:text/html;charset=utf-8,"_s +
           QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(busyPage)));
}

// A program built on Chromium in a network namespace of its own (nothing it tries reaches past it), showing the busy
// page and logging its console to standard error: by default chromium, as an application window, where the page has
// the focus.
class Chromium
{
public:
    explicit Chromium(const QString& home) : Chromium(home, browserArguments(home)) {}
    Chromium(const QString& home, const QStringList& arguments)
        : m_application(u"unshare"_s, QStringList{u"--net"_s, u"--map-root-user"_s} + arguments,
                        environmentWithHome(home))
    {}

    ApplicationUnderTest& application() { return m_application; }

    // The page's console messages from the `from`th on.
    QStringList messages(qsizetype from = 0) const
    {
        QStringList found;
        for (const QByteArray& line : m_application.errorLines()) {
            if (const std::optional<QString> message = consoleMessage(line); message && message->startsWith(u"zv-"))
                found.append(*message);
        }
        return found.mid(from);
    }

    bool waitForMessage(const QString& message, qsizetype from, int timeoutMs)
    {
        return waitUntil([&] { return messages(from).contains(message) || !m_application.running(); }, timeoutMs) &&
               m_application.running();
    }

    // The field's values, each time it changed after the `from`th message.
    QStringList valuesAfter(qsizetype from) const
    {
        QStringList values;
        for (const QString& message : messages(from)) {
            if (message.startsWith(u"zv-value "_s))
                values.append(QUrl::fromPercentEncoding(message.mid(9).toUtf8()));
        }
        return values;
    }

    // The field's value the first time it changed after the `from`th message.
    std::optional<QString> firstValueAfter(qsizetype from) const
    {
        const QStringList values = valuesAfter(from);
        return values.isEmpty() ? std::nullopt : std::optional<QString>(values.first());
    }

    // chromium's arguments, with the executable given (Debian's wrapper script by default).
    static QStringList browserArguments(const QString& home, const QString& executable = u"chromium"_s)
    {
        return {executable,
                // Quiet and quick: no first-run pages, no keyring, nothing fetched in the background.
                u"--no-sandbox"_s, u"--user-data-dir="_s + home + u"/profile"_s, u"--disable-gpu"_s,
                u"--enable-logging=stderr"_s, u"--ozone-platform=x11"_s, u"--no-first-run"_s,
                u"--no-default-browser-check"_s, u"--password-store=basic"_s, u"--disable-background-networking"_s,
                u"--disable-component-update"_s, u"--disable-default-apps"_s, u"--disable-extensions"_s,
                u"--disable-sync"_s, u"--disable-features=Translate,MediaRouter"_s, u"--noerrdialogs"_s,
                u"--window-position=0,0"_s, u"--window-size=900,700"_s, u"--app="_s + busyPageUrl()};
    }

private:
    ApplicationUnderTest m_application;
};

// Debian's chromium-shell (Chromium's content_shell) showing the busy page: no toolbar, whose button would take the
// keys; its log on standard error, where it otherwise also writes a file beside its executable.
QStringList chromiumShellArguments()
{
    return {u"chromium-shell"_s,
            u"--no-sandbox"_s,
            u"--disable-gpu"_s,
            u"--enable-logging=stderr"_s,
            u"--ozone-platform=x11"_s,
            u"--disable-background-networking"_s,
            u"--content-shell-hide-toolbar"_s,
            u"--content-shell-host-window-size=900x700"_s,
            busyPageUrl()};
}

bool writeFile(const QString& path, const char* contents)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(contents) == qint64(qstrlen(contents));
}

// Mousepad's settings: no watching of the document for changes by other programs. It tells its own saves from those
// by a time alone (500 ms by default): on a loaded machine it takes one of its own saves for another program's change
// and asks about it in a dialog, which the next paste or save then meets.
const char* const mousepadSettings = "[org/xfce/mousepad/preferences/file]\nmonitor-changes=false\n";

// What the busy page's title says.
struct PageState
{
    int settings = 0;
    int busyMs = 0;
    int pasteMs = 0;
    // The field's values since the settings were set, in order.
    QStringList values;
    // What the page's `paste` listener read.
    QString heard;
};

std::optional<PageState> pageState(const QString& title)
{
    static const QRegularExpression pattern(u"^zv (\\d+) (\\d+),(\\d+) \\[([^\\]]*)\\] (\\S*)"_s);
    const QRegularExpressionMatch match = pattern.match(title);
    if (!match.hasMatch())
        return std::nullopt;
    const auto decoded = [](const QString& text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
    PageState state{.settings = match.captured(1).toInt(),
                    .busyMs = match.captured(2).toInt(),
                    .pasteMs = match.captured(3).toInt(),
                    .values = {},
                    .heard = decoded(match.captured(5))};
    const QStringList values = match.captured(4).split(u' ', Qt::SkipEmptyParts);
    for (const QString& value : values)
        state.values.append(decoded(value));
    return state;
}

// Firefox's settings for a profile nobody used before: no welcome, what's-new or privacy pages, no question about
// the default browser, no session to restore, nothing reported, updated or fetched in the background.
const char* const firefoxSettings = R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("startup.homepage_override_url", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("browser.startup.upgradeDialog.enabled", false);
user_pref("browser.startup.page", 0);
user_pref("datareporting.policy.firstRunURL", "");
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("browser.translations.automaticallyPopup", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("toolkit.telemetry.unified", false);
user_pref("toolkit.telemetry.archive.enabled", false);
user_pref("app.update.auto", false);
user_pref("app.normandy.enabled", false);
user_pref("app.shield.optoutstudies.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("extensions.getAddons.cache.enabled", false);
user_pref("browser.search.update", false);
user_pref("browser.region.update.enabled", false);
user_pref("browser.region.network.url", "");
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("browser.safebrowsing.downloads.enabled", false);
user_pref("browser.newtabpage.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("network.prefetch-next", false);
user_pref("network.dns.disablePrefetch", true);
user_pref("network.http.speculative-parallel-limit", 0);
user_pref("media.gmp-manager.updateEnabled", false);
user_pref("extensions.pocket.enabled", false);
user_pref("identity.fxaccounts.enabled", false);
)";

// Firefox with a profile of its own, in a network namespace of its own, showing the busy page in its window.
class Firefox
{
public:
    Firefox(const QString& home, const QString& profile, const QString& page)
        : m_application(u"unshare"_s,
                        {u"--net"_s, u"--map-root-user"_s, u"firefox-esr"_s, u"--profile"_s, profile, u"--no-remote"_s,
                         QUrl::fromLocalFile(page).toString()},
                        environment(home))
    {}

    ApplicationUnderTest& application() { return m_application; }

    // The page's state as the window's title says it. Read at most every 20 ms: each reading is a connection to
    // the X server, which serves the paste meanwhile.
    std::optional<PageState> state(quint32 window)
    {
        if (!m_sinceRead.isValid() || m_sinceRead.elapsed() >= 20) {
            m_state = pageState(windowTitle(window));
            m_sinceRead.start();
        }
        return m_state;
    }

private:
    static QProcessEnvironment environment(const QString& home)
    {
        QProcessEnvironment environment = programEnvironment(home);
        // No crash reporter.
        environment.insert(u"MOZ_CRASHREPORTER_DISABLE"_s, u"1"_s);
        return environment;
    }

    ApplicationUnderTest m_application;
    QElapsedTimer m_sinceRead;
    std::optional<PageState> m_state;
};

// Debian's chromium under another name, as a portable or vendor build is: its executable copied (a hard link where the
// file system allows) into `folder` as `name`, beside links to the files it loads from its own folder. Its path, or
// nothing.
std::optional<QString> renamedChromium(const QString& folder, const QString& name)
{
    const QDir installed(u"/usr/lib/chromium"_s);
    if (!installed.exists(u"chromium"_s) || !QDir().mkpath(folder))
        return std::nullopt;
    for (const QString& entry : installed.entryList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (entry != u"chromium" && !QFile::link(installed.filePath(entry), folder + u'/' + entry))
            return std::nullopt;
    }
    const QString executable = folder + u'/' + name;
    const QByteArray from = QFile::encodeName(installed.filePath(u"chromium"_s));
    if (::link(from.constData(), QFile::encodeName(executable).constData()) != 0 &&
        !QFile::copy(installed.filePath(u"chromium"_s), executable))
        return std::nullopt;
    return executable;
}

class ChromiumFixture : public RealTargetsFixture
{
protected:
    struct FocusRow
    {
        const char* name;
        // The page's key that moves the focus off the field, if any, and the element that has the focus then.
        QString focusKey;
        QString focused;
        bool lands;
        std::string ending;
    };

    // Pastes `dictation` into the program's page (its window `window`) with the focus as each row puts it: where it
    // lands, once, the earlier clipboard comes back; where it doesn't, the dictation stays on the clipboard.
    void pasteWithTheFocusOnEach(Chromium& program, quint32 window, const QString& dictation,
                                 std::initializer_list<FocusRow> rows)
    {
        for (const FocusRow& row : rows) {
            SCOPED_TRACE(row.name);
            ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
            const qsizetype from = program.messages().size();
            QStringList keys = busyKeys(0, 0);
            if (!row.focusKey.isEmpty())
                keys.append(row.focusKey);
            xdotool(keys);
            ASSERT_TRUE(program.waitForMessage(row.focusKey.isEmpty() ? u"zv-busy 0,0"_s : u"zv-focus "_s + row.focused,
                                               from, 10000))
                << "the page did not take the keys: " << program.messages(from).join(u" | "_s).toStdString();
            ASSERT_TRUE(ownerCopies(ordinary));

            const TimedPaste paste = injectTimed(dictation);
            if (row.lands) {
                const bool shown =
                    waitUntil([&] { return program.firstValueAfter(from).has_value(); },
                              ms(TextInjector::takeInLimit + TextInjector::takeLimit + loadedMachineRoom));
                // Its page's reading, right before the field changed, carries no time: the earlier contents are back by
                // the limit after the keystroke, or once that reading is over if later.
                const qint64 readAt = paste.sinceKeystroke->isValid() ? paste.sinceKeystroke->elapsed() : 0;
                EXPECT_TRUE(shown) << "nothing was pasted; the injection: " << endingOf(*paste.outcome);
                if (shown) {
                    expectBackWithin(ordinary, *paste.sinceKeystroke,
                                     std::max(TextInjector::restoreLimit,
                                              std::chrono::milliseconds(readAt) + TextInjector::readingQuiet) +
                                         loadedMachineRoom);
                }
            }
            ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; },
                                  ms(TextInjector::takeInLimit + TextInjector::takeLimit + loadedMachineRoom)));
            ASSERT_TRUE(paste.sinceKeystroke->isValid()) << "no key was sent: " << endingOf(*paste.outcome);
            EXPECT_EQ(endingOf(*paste.outcome), row.ending);
            // The page got to the paste on the element that has the focus; by then, its field had changed if it would.
            EXPECT_TRUE(program.waitForMessage(u"zv-pasted "_s + row.focused, from, 10000))
                << "the page logged " << program.messages(from).join(u" | "_s).toStdString();
            EXPECT_EQ(program.valuesAfter(from), row.lands ? QStringList{dictation} : QStringList());
            if (!row.lands) {
                EXPECT_EQ(clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s).toStdString(),
                          dictation.toStdString())
                    << "after the injection";
            }
        }
    }
};

} // namespace

// A page whose renderer is busy on the paste's Ctrl reads the clipboard when it gets to the paste, after the
// browser process has read it at the keystroke with no time: the dictation must still be there then. Chromium
// pastes nothing where the clipboard's owner is set (even anew, by the same window) while it reads for a paste.
// Ordinary earlier contents come back all the same, also where the page's `paste` listener is still busy as they
// would; a password is never what is pasted. One chromium serves every row: its start takes seconds.
TEST_F(RealTargetsFixture, ChromiumPageBusyOnThePastesControlGetsTheDictation)
{
    struct Row
    {
        int busyMs;
        int pasteMs;
        Formats before;
        bool comesBack;
    };
    const Row rows[] = {
        {0, 0, ordinary, true},     {600, 0, ordinary, true},        {2000, 0, ordinary, true},
        {600, 600, ordinary, true}, {600, 0, copiedPassword, false},
    };
    Chromium chromium(m_home.path());
    ASSERT_TRUE(chromium.waitForMessage(u"zv-loaded"_s, 0, 60000)) << logTail(chromium.application());
    ASSERT_TRUE(targetFrontWindowOf(chromium.application(), 30000)) << "chromium's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;
    const QString dictation = u"浏览器里的口述 dictation"_s;
    for (const Row& row : rows) {
        SCOPED_TRACE(
            u"busy %1 ms on the Ctrl, %2 ms in the paste listener"_s.arg(row.busyMs).arg(row.pasteMs).toStdString());
        SCOPED_TRACE(row.comesBack ? "ordinary earlier contents" : "a copied password");
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        const qsizetype from = chromium.messages().size();
        xdotool(busyKeys(row.busyMs, row.pasteMs));
        ASSERT_TRUE(chromium.waitForMessage(u"zv-busy %1,%2"_s.arg(row.busyMs).arg(row.pasteMs), from, 10000))
            << "the page did not take the keys" << logTail(chromium.application());
        ASSERT_TRUE(ownerCopies(row.before));

        const TimedPaste paste = injectTimed(dictation);
        const bool pasted = waitUntil([&] { return chromium.firstValueAfter(from).has_value(); }, 10000);
        // When the page read for its paste, from the keystroke on: its field changes right after.
        const qint64 pageReadAt = paste.sinceKeystroke->isValid() ? paste.sinceKeystroke->elapsed() : 0;
        ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; }, endAfterPasteMs));
        EXPECT_FALSE(paste.outcome->error) << failureText(*paste.outcome);
        // The next row starts afresh: its field is emptied and the earlier clipboard copied anew.
        if (!pasted) {
            ADD_FAILURE() << "nothing was pasted; the page logged "
                          << chromium.messages(from).join(u" | "_s).toStdString();
            continue;
        }
        EXPECT_EQ(chromium.firstValueAfter(from), dictation)
            << (*chromium.firstValueAfter(from) == QString::fromUtf8(row.before.value(u"text/plain"_s))
                    ? "the earlier clipboard was pasted"
                    : "");
        // Back once the page's reading is over, or at the limit after the keystroke where the browser process alone
        // read (its requests carry no time, so the first is taken for the window's, not the page's).
        if (row.comesBack) {
            expectBackWithin(row.before, *paste.sinceKeystroke,
                             std::max(TextInjector::restoreLimit,
                                      std::chrono::milliseconds(pageReadAt) + TextInjector::readingQuiet) +
                                 loadedMachineRoom);
        }
    }
}

// With the focus on no field (the page's body, a button), chromium's browser process reads the clipboard all the same
// as its window gets the paste key, with no time, and the page's paste event goes to that element, which inserts
// nothing. Nothing was pasted: the injection says the browser alone read it, and the dictation stays on the clipboard
// for the user to paste by hand; the earlier contents, a password or not, never come back over it. One chromium serves
// every row.
TEST_F(RealTargetsFixture, ChromiumWithTheFocusOnNoFieldTakesNothing)
{
    struct Row
    {
        const char* name;
        // The page's key that moves the focus, and the element that has it then.
        QString focusKey;
        QString focused;
        int busyMs;
        Formats before;
    };
    const Row rows[] = {
        {"the body", u"n"_s, u"BODY"_s, 0, ordinary},
        {"a button", u"b"_s, u"BUTTON"_s, 0, ordinary},
        {"the body, a password", u"n"_s, u"BODY"_s, 0, copiedPassword},
        {"a button, a password", u"b"_s, u"BUTTON"_s, 0, copiedPassword},
        // The paste event comes long after the browser process's reading.
        {"the body, the page busy 600 ms on the Ctrl", u"n"_s, u"BODY"_s, 600, ordinary},
    };
    const auto clipboardText = [] { return clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s); };
    Chromium chromium(m_home.path());
    ASSERT_TRUE(chromium.waitForMessage(u"zv-loaded"_s, 0, 60000)) << logTail(chromium.application());
    ASSERT_TRUE(targetFrontWindowOf(chromium.application(), 30000)) << "chromium's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;
    const QByteArray dictation = "无处可贴的口述 dictation"_ba;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        const qsizetype from = chromium.messages().size();
        xdotool(busyKeys(row.busyMs, 0) << row.focusKey);
        ASSERT_TRUE(chromium.waitForMessage(u"zv-focus "_s + row.focused, from, 10000))
            << "the page did not take the keys: " << chromium.messages(from).join(u" | "_s).toStdString();
        ASSERT_TRUE(ownerCopies(row.before));

        const TimedPaste paste = injectTimed(QString::fromUtf8(dictation));
        ASSERT_TRUE(waitUntil([&] { return paste.outcome->finished; },
                              ms(TextInjector::takeInLimit + TextInjector::takeLimit + loadedMachineRoom)));
        ASSERT_TRUE(paste.sinceKeystroke->isValid()) << "no key was sent: " << endingOf(*paste.outcome);
        EXPECT_EQ(endingOf(*paste.outcome), "browserReadOnly");
        // The page got to the paste on the element that has the focus; by then, a field would have changed.
        EXPECT_TRUE(chromium.waitForMessage(u"zv-pasted "_s + row.focused, from, 10000))
            << "the page logged " << chromium.messages(from).join(u" | "_s).toStdString();
        EXPECT_EQ(chromium.firstValueAfter(from), std::nullopt) << "the field changed";
        EXPECT_EQ(clipboardText().toStdString(), dictation.toStdString()) << "after the injection";
        // Looked at until the time the earlier contents would be back by where the paste had been taken.
        const qint64 boundMs = ms(TextInjector::restoreLimit + loadedMachineRoom);
        QByteArray held;
        waitUntil(
            [&] {
                held = clipboardText();
                return held != dictation || paste.sinceKeystroke->elapsed() >= boundMs;
            },
            int(boundMs) + 10000);
        EXPECT_EQ(held.toStdString(), dictation.toStdString())
            << paste.sinceKeystroke->elapsed() << " ms after the keystroke";
    }
}

// chromium-shell, Chromium's content layer without the browser UI (what Electron and CEF programs build on), starts the
// same helper processes as chromium, yet reads the clipboard only for a paste that lands: once, with no time, from its
// browser process; with the focus on no field not at all, though the page's paste event goes to that element. That one
// reading is the paste: the dictation lands once, the injection says so, and the earlier clipboard comes back. Where
// nothing read, nothing was pasted, and the dictation stays on the clipboard for a paste by hand. One chromium-shell
// serves every row.
TEST_F(ChromiumFixture, ChromiumShellReadsTheClipboardOnlyToPaste)
{
    Chromium shell(m_home.path(), chromiumShellArguments());
    ASSERT_TRUE(shell.waitForMessage(u"zv-loaded"_s, 0, 60000)) << logTail(shell.application());
    // The window belongs to the program that Debian's wrapper script starts, not to the script.
    ASSERT_TRUE(targetFrontWindowAmong(shell.application(), 30000)) << "chromium-shell's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;
    // The window comes up with its web view unfocused, so the page hears no key: a click in the field, as a user's.
    xdotool({u"mousemove"_s, u"--window"_s, QString::number(window), u"200"_s, u"200"_s, u"click"_s, u"1"_s});
    pasteWithTheFocusOnEach(shell, window, u"内容层里的口述 dictation"_s,
                            {{"a focused field", {}, u"TEXTAREA"_s, true, "pasted"},
                             {"the focus on no field", u"n"_s, u"BODY"_s, false, "notTaken"}});
}

// Chromium's browser under another executable name (a portable or vendor build) is told by the role its own frame
// gives its windows: its browser process's reading at the key is no paste there either. With the focus on no field
// nothing lands, and the injection says the browser alone read it, the dictation left on the clipboard; in a field
// the dictation lands once, and the earlier clipboard comes back.
TEST_F(ChromiumFixture, ChromiumUnderAnotherNameIsToldByItsWindows)
{
    const std::optional<QString> executable = renamedChromium(m_home.filePath(u"vendor"_s), u"vendor-browser"_s);
    ASSERT_TRUE(executable) << "chromium could not be copied";
    Chromium chromium(m_home.path(), Chromium::browserArguments(m_home.path(), *executable));
    ASSERT_TRUE(chromium.waitForMessage(u"zv-loaded"_s, 0, 60000)) << logTail(chromium.application());
    ASSERT_TRUE(targetFrontWindowAmong(chromium.application(), 30000))
        << "chromium's window did not come forward: "
        << (m_frontApplication.frontmostApplication() ? m_frontApplication.frontmostApplication()->bundleIdentifier
                                                      : u"nothing"_s)
               .toStdString();
    const quint32 window = m_injector->targetApplication()->windowID;
    pasteWithTheFocusOnEach(chromium, window, u"换了名字的浏览器 dictation"_s,
                            {{"the focus on no field", u"n"_s, u"BODY"_s, false, "browserReadOnly"},
                             {"a focused field", {}, u"TEXTAREA"_s, true, "pasted"}});
}

// Firefox reads nothing at the keystroke: when the page gets to the paste it reads the text, with the server's time,
// for the `paste` event, and again for the insertion once the page's `paste` listeners are done. The dictation must
// still be there for both, however long the page takes, and a password must never be. The earlier contents come
// back once the page's reading is over. One firefox serves every row: its start takes seconds.
TEST_F(RealTargetsFixture, FirefoxPageBusyOnThePasteGetsTheDictation)
{
    struct Row
    {
        const char* name;
        int busyMs;
        int pasteMs;
        Formats before;
    };
    const Row rows[] = {
        {"a quick page", 0, 0, ordinary},
        {"busy 1 s on the Ctrl and 50 ms in the paste listener", 1000, 50, ordinary},
        {"busy 1 s on the Ctrl and 50 ms in the paste listener, a password", 1000, 50, copiedPassword},
        {"600 ms in the paste listener, a password", 0, 600, copiedPassword},
        {"1.5 s in the paste listener, a password", 0, 1500, copiedPassword},
    };
    const QString profile = m_home.filePath(u"firefox"_s);
    const QString page = m_home.filePath(u"page.html"_s);
    ASSERT_TRUE(writeFile(profile + u"/user.js"_s, firefoxSettings));
    ASSERT_TRUE(writeFile(page, busyPage));
    Firefox firefox(m_home.path(), profile, page);
    ASSERT_TRUE(targetFrontWindowOf(firefox.application(), 60000))
        << "firefox's window did not come forward" << logTail(firefox.application());
    const quint32 window = m_injector->targetApplication()->windowID;
    ASSERT_TRUE(waitUntil([&] { return firefox.state(window) || !firefox.application().running(); }, 60000) &&
                firefox.state(window))
        << "the page did not load: " << windowTitle(window).toStdString() << logTail(firefox.application());
    const QString dictation = u"浏览器里的口述 dictation"_s;
    int settings = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool password = row.before.contains(u"x-kde-passwordManagerHint"_s);
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        xdotool(busyKeys(row.busyMs, row.pasteMs));
        ++settings;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::optional<PageState> state = firefox.state(window);
                return state && state->settings == settings;
            },
            10000))
            << "the page did not take the keys: " << windowTitle(window).toStdString();
        ASSERT_EQ(firefox.state(window)->busyMs, row.busyMs);
        ASSERT_EQ(firefox.state(window)->pasteMs, row.pasteMs);
        ASSERT_TRUE(ownerCopies(row.before));

        const auto outcome = startTask(m_injector->inject(dictation, true));
        std::optional<PageState> state;
        const bool pasted = waitUntil(
            [&] {
                state = firefox.state(window);
                return state && !state->values.isEmpty();
            },
            10000);
        // The field changes right after the page's last reading.
        QElapsedTimer sinceRead;
        sinceRead.start();
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, endAfterPasteMs));
        EXPECT_FALSE(outcome->error) << failureText(*outcome);
        // The next row starts afresh: its field is emptied and the earlier clipboard copied anew.
        if (!pasted) {
            ADD_FAILURE() << "nothing was pasted; the page's title: " << windowTitle(window).toStdString();
            continue;
        }
        const QString earlier = QString::fromUtf8(row.before.value(u"text/plain"_s));
        const auto whose = [&](const QString& text) {
            return text != earlier ? "" : password ? "the password was pasted" : "the earlier clipboard was pasted";
        };
        EXPECT_EQ(state->values.first(), dictation) << whose(state->values.first());
        EXPECT_EQ(state->heard, dictation) << "the page's paste listener read it; " << whose(state->heard);
        // Its reads carry the server's time, at or after the keystroke's: a password comes back too.
        expectBackWithin(row.before, sinceRead,
                         (password ? TextInjector::secretReadingQuiet : TextInjector::readingQuiet) +
                             loadedMachineRoom);
    }
}

// GTK asks with the time of the keystroke: the earlier contents come back after its fetch, also when it fetches
// only once it runs again. One mousepad serves every row, each pasting a dictation of its own at the end of the
// document; Ctrl+S after each saves it, and the file, once mousepad says it is saved, holds every row's dictation
// once, in order.
TEST_F(RealTargetsFixture, MousepadGetsTheDictationAndTheEarlierClipboardComesBack)
{
    const Formats before{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                         {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};
    struct Row
    {
        const char* name;
        // Stopped at the paste and continued this long after it.
        std::optional<int> stoppedMs;
    };
    const Row rows[] = {
        {"quick", std::nullopt},
        // The paste waits that long for a target to take the new clipboard in: the key comes while it is stopped.
        {"stopped past the take-in limit", ms(TextInjector::takeInLimit) + 500},
    };
    const QString file = m_home.filePath(u"mousepad.txt"_s);
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    created.close();
    QProcessEnvironment environment = environmentWithHome(m_home.path());
    // Its settings in a file under the test's home; no accessibility bus.
    ASSERT_TRUE(writeFile(m_home.filePath(u"config/glib-2.0/settings/keyfile"_s), mousepadSettings));
    environment.insert(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
    environment.insert(u"NO_AT_BRIDGE"_s, u"1"_s);
    ApplicationUnderTest mousepad(u"mousepad"_s, {u"--disable-server"_s, file}, environment);
    ASSERT_TRUE(targetFrontWindowOf(mousepad, 30000)) << "mousepad's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;
    // Mousepad's title starts with '*' while the document has unsaved changes.
    const auto changed = [&] { return windowTitle(window).startsWith(u'*'); };
    ASSERT_TRUE(waitUntil([&] { return windowTitle(window).endsWith(u"Mousepad"_s) && !changed(); }, 10000))
        << windowTitle(window).toStdString();
    QString written;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dictation = u"编辑器里的口述 dictation, %1"_s.arg(QString::fromLatin1(row.name));
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        ASSERT_TRUE(ownerCopies(before));

        const StoppedPaste paste = injectWhileStopped(*m_injector, dictation, row.stoppedMs,
                                                      [&mousepad](int number) { mousepad.signal(number); });
        const auto& outcome = paste.outcome;

        // Saved before the paste is in, the file would miss it.
        ASSERT_TRUE(waitUntil(changed, 15000))
            << "nothing was pasted" << (outcome->finished ? failureText(*outcome) : "");
        // Its reading ended as the text went in.
        QElapsedTimer sinceRead;
        sinceRead.start();
        written += dictation;
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, endAfterPasteMs));
        EXPECT_FALSE(outcome->error) << failureText(*outcome);
        expectBackWithin(before, sinceRead, TextInjector::readingQuiet + loadedMachineRoom);

        xdotool({u"key"_s, u"ctrl+s"_s});
        // Mousepad saves through a temporary file that it renames over the document, and only then marks it saved.
        ASSERT_TRUE(waitUntil([&] { return !changed(); }, 15000)) << "not saved: " << windowTitle(window).toStdString();
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(saved.readAll()), written);
    }
}
