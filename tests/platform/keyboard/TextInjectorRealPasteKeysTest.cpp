// The text injector against programs that paste the clipboard on keys of their own, or on none, under openbox.
// rxvt-unicode pastes it on Ctrl+Alt+V (its Ctrl+Shift+V writes ^V to the program in it) and Emacs on Shift+Insert
// (its Ctrl+V scrolls); xterm pastes only the primary selection (Ctrl+Shift+V writes ^V) and gvim's clipboard paste
// depends on its mode (Ctrl+V in insert mode inserts the next key raw): those two get no key, and the dictation stays
// on the clipboard for a paste by hand. A paste whose clipboard another program took while it waited pastes nothing
// and leaves that copy there. The earlier clipboard is another program's (a paste_target).
#include "platform/keyboard/TextInjectionError.h"
#include "platform/keyboard/TextInjector.h"

#include "support/TestSupport.h"

#include "RealTargetsFixture.h"
#include "platform/x11/X11TestSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

using namespace Qt::Literals::StringLiterals;

using namespace realtargets;

namespace {

using Code = TextInjectionError::Code;

// What a program wrote to its standard output, once it exited with status 0; nothing otherwise. Our event loop runs
// meanwhile: the injector here owns the clipboard, which the program asked about may be reading.
std::optional<QByteArray> outputOf(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return process.readAllStandardOutput();
}

// The clipboard's plain text as another application sees it.
QByteArray clipboardText()
{
    return clipboardSeenFromElsewhere().value_or(Formats()).value(u"text/plain"_s);
}

// The shell command a terminal runs: `cat` into the file named after it, without line editing, so that each byte
// the terminal gets goes to the file at once (the dictation has no line end). The file appears once the terminal's
// line settings are made.
QStringList catInto(const QString& file)
{
    return {u"sh"_s, u"-c"_s, u"stty -icanon; exec cat >\"$1\""_s, u"sh"_s, file};
}

const Formats earlier{{u"text/plain"_s, "用户原来复制的 earlier"_ba},
                      {u"text/html"_s, "<i>用户原来复制的 earlier</i>"_ba}};
const Formats anotherCopy{{u"text/plain"_s, "别的程序复制的 INTRUDER"_ba}};

struct TerminalRow
{
    const char* name;
    // Copied by another program 0.5 s into the paste's wait, the terminal stopped from just before the paste until
    // 1.5 s into it; nothing: no other copy, the terminal running.
    std::optional<Formats> otherCopy;
    // How the injection fails; nothing: it pastes.
    std::optional<Code> failure;
};

class PasteKeysFixture : public RealTargetsFixture
{
protected:
    // The terminal in front is the injector's target and runs `cat` into `file` (see catInto). Each row pastes a
    // dictation of its own, then a marker is typed: the file grows by the dictation where the row pastes, by nothing
    // else, and the marker, which comes after any key the paste sent, tells when the terminal has had its chance to
    // paste. Ctrl+C then ends cat, and the whole file, once the terminal has ended, holds what each row wrote, in
    // order. `otherProgram` makes the rows' other copies.
    void pasteIntoCat(const QString& file, ApplicationUnderTest& terminal, std::span<const TerminalRow> rows,
                      PasteTarget* otherProgram = nullptr)
    {
        const quint32 window = m_injector->targetApplication()->windowID;
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(file) || !terminal.running(); }, 30000))
            << "cat did not start";
        QByteArray written;
        int rowNumber = 0;
        for (const TerminalRow& row : rows) {
            SCOPED_TRACE(row.name);
            const QString dictation = u"终端里的口述 dictation, %1"_s.arg(QString::fromLatin1(row.name));
            const QByteArray marker = "zv-marker-" + QByteArray::number(++rowNumber);
            const QByteArray expected = (row.failure ? QByteArray() : dictation.toUtf8()) + marker;
            ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
            ASSERT_TRUE(ownerCopies(earlier));
            const qsizetype from = contentsOf(file).size();

            std::shared_ptr<TaskOutcome<void>> outcome;
            if (row.otherCopy) {
                ASSERT_TRUE(otherProgram);
                terminal.signal(SIGSTOP);
                QElapsedTimer sincePaste;
                sincePaste.start();
                outcome = startTask(m_injector->inject(dictation, true));
                waitUntil([&] { return sincePaste.elapsed() >= 500; }, 1500);
                const bool copied = otherProgram->copy(*row.otherCopy);
                waitUntil([&] { return sincePaste.elapsed() >= 1500; }, 2500);
                terminal.signal(SIGCONT);
                ASSERT_TRUE(copied) << "the other program did not copy";
            } else {
                outcome = startTask(m_injector->inject(dictation, true));
            }
            if (!row.failure) {
                const bool pasted =
                    waitUntil([&] { return contentsOf(file).size() >= from + dictation.toUtf8().size(); }, 10000);
                // The terminal read the text before it wrote it to cat.
                QElapsedTimer sinceRead;
                sinceRead.start();
                EXPECT_TRUE(pasted) << "the dictation was not pasted";
                if (pasted)
                    expectBackWithin(earlier, sinceRead, TextInjector::readingQuiet + loadedMachineRoom);
            }
            ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 15000));
            EXPECT_EQ(endingOf(*outcome), endingName(row.failure));
            // Where nothing is pasted, the clipboard keeps the copy made last: the other program's, whole, the
            // dictation (no key was sent for it), or, where the dictation went to the primary selection, the earlier
            // contents.
            const auto expectKept = [&](const char* when) {
                const std::optional<Formats> seen = clipboardSeenFromElsewhere();
                const QByteArray text = seen.value_or(Formats()).value(u"text/plain"_s);
                if (row.otherCopy) {
                    EXPECT_TRUE(seen == row.otherCopy) << when << ", the clipboard's text: " << text.toStdString();
                } else if (row.failure == Code::selectionOnly) {
                    EXPECT_TRUE(seen == earlier) << when << ", the clipboard's text: " << text.toStdString();
                    EXPECT_EQ(primarySelectionText().value_or("(nothing)"), dictation.toUtf8()) << when;
                } else {
                    EXPECT_EQ(text, dictation.toUtf8()) << when;
                }
            };
            if (row.failure)
                expectKept("right after the injection");

            ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
            xdotool({u"type"_s, QString::fromLatin1(marker)});
            EXPECT_TRUE(waitUntil([&] { return contentsOf(file).mid(from).contains(marker); }, 10000))
                << "the marker did not arrive";
            written += expected;
            // As std::string, which the test's output shows with control characters spelt out.
            EXPECT_EQ(contentsOf(file).mid(from).toStdString(), expected.toStdString());
            if (row.failure)
                expectKept("a moment later");
        }

        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        xdotool({u"key"_s, u"ctrl+c"_s});
        ASSERT_TRUE(waitUntil([&] { return !terminal.running(); }, 15000)) << "cat did not end";
        const QByteArray whole = contentsOf(file);
        EXPECT_EQ(whole.toStdString(), written.toStdString());
        EXPECT_FALSE(whole.contains("hunter2")) << "the password was pasted";
        EXPECT_FALSE(whole.contains("INTRUDER")) << "the other program's copy was pasted";
        EXPECT_FALSE(std::any_of(whole.cbegin(), whole.cend(), [](char byte) { return uchar(byte) < 0x20; }))
            << "a control character reached the program";
    }
};

} // namespace

// rxvt-unicode pastes the clipboard on Ctrl+Alt+V; Ctrl+Shift+V would write ^V to the program in it. Stopped across
// the paste while another program copies, it gets nothing: neither that copy (a password among them) nor the
// dictation, which is no longer on the clipboard, and the other copy stays there.
TEST_F(PasteKeysFixture, RxvtUnicodeRunningCatGetsTheDictationOnlyWhileTheClipboardHoldsIt)
{
    const TerminalRow rows[] = {
        {"quick", std::nullopt, std::nullopt},
        {"stopped 1.5 s, another program copies", anotherCopy, Code::clipboardChanged},
        {"stopped 1.5 s, a password manager copies", copiedPassword, Code::clipboardChanged},
        {"quick again", std::nullopt, std::nullopt},
    };
    // Started first: its window takes the focus as it comes.
    PasteTarget otherProgram;
    ASSERT_TRUE(otherProgram.waitForWindow());
    const QString file = m_home.filePath(u"urxvt.txt"_s);
    ApplicationUnderTest terminal(u"urxvt"_s, QStringList{u"-e"_s} + catInto(file), programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOf(terminal, 30000))
        << "rxvt-unicode's window did not come forward: " << terminal.errorLines().join('\n').left(4000).toStdString();
    pasteIntoCat(file, terminal, rows, &otherProgram);
}

// xterm pastes only the primary selection on its keys, and Ctrl+Shift+V writes ^V to the program in it: it gets no
// key, the dictation is left on the primary selection for its middle button, and the clipboard keeps what it held.
TEST_F(PasteKeysFixture, XtermRunningCatGetsNoKeyAndTheDictationOnThePrimarySelection)
{
    const TerminalRow rows[] = {
        {"quick", std::nullopt, Code::selectionOnly},
    };
    const QString file = m_home.filePath(u"xterm.txt"_s);
    ApplicationUnderTest terminal(u"xterm"_s, QStringList{u"-e"_s} + catInto(file), programEnvironment(m_home.path()));
    ASSERT_TRUE(targetFrontWindowOf(terminal, 30000))
        << "xterm's window did not come forward: " << terminal.errorLines().join('\n').left(4000).toStdString();
    pasteIntoCat(file, terminal, rows);
}

namespace {

// What Emacs shows in its window: the text of the buffer and where the cursor is (a character position from 1).
struct EmacsBuffer
{
    QString text;
    qsizetype point = 0;
};

// An Emacs with a GUI frame, whose server listens in a folder of the test's own, showing a buffer of plain text.
class Emacs
{
public:
    explicit Emacs(const QString& home)
        : m_socket(home + u"/emacs-server/server"_s),
          m_application(u"emacs"_s,
                        {u"-Q"_s, u"--eval"_s,
                         u"(progn (setq server-socket-dir \"%1\") (server-start) (switch-to-buffer \"zv\"))"_s.arg(
                             QFileInfo(m_socket).path())},
                        programEnvironment(home))
    {}

    ApplicationUnderTest& application() { return m_application; }

    std::optional<QByteArray> evaluate(const QString& expression) const
    {
        return outputOf(u"emacsclient"_s, {u"-s"_s, m_socket, u"--eval"_s, expression});
    }

    bool waitForServer()
    {
        return waitUntil([&] { return evaluate(u"t"_s) == "t\n" || !m_application.running(); }, 60000) &&
               m_application.running();
    }

    // Makes the buffer hold `before` and `after` with the cursor between them.
    bool show(const QString& before, const QString& after) const
    {
        const QString text = QString::fromLatin1((before + after).toUtf8().toBase64());
        return evaluate(u"(progn (switch-to-buffer \"zv\") (erase-buffer) (insert (decode-coding-string "
                        "(base64-decode-string \"%1\") 'utf-8)) (goto-char %2) (set-window-point (selected-window) "
                        "%2) t)"_s.arg(text)
                            .arg(characters(before) + 1)) == "t\n";
    }

    std::optional<EmacsBuffer> buffer() const
    {
        // Printed as a Lisp string: "<point> <the text in UTF-8, base64>".
        const std::optional<QByteArray> printed =
            evaluate(u"(with-current-buffer (window-buffer (selected-window)) (format \"%d %s\" (window-point "
                     "(selected-window)) (base64-encode-string (encode-coding-string (buffer-string) 'utf-8) t)))"_s);
        const QByteArray string = printed.value_or(QByteArray()).trimmed();
        if (string.size() < 2 || !string.startsWith('"') || !string.endsWith('"'))
            return std::nullopt;
        const QList<QByteArray> words = string.mid(1, string.size() - 2).split(' ');
        if (words.size() != 2)
            return std::nullopt;
        return EmacsBuffer{QString::fromUtf8(QByteArray::fromBase64(words[1])), words[0].toLongLong()};
    }

    // Emacs counts characters, not UTF-16 units.
    static qsizetype characters(const QString& text) { return text.toUcs4().size(); }

private:
    const QString m_socket;
    ApplicationUnderTest m_application;
};

} // namespace

// Emacs yanks the clipboard on Shift+Insert; its Ctrl+V scrolls. The dictation lands at the cursor and the earlier
// clipboard comes back. One Emacs serves every row: its start takes seconds.
TEST_F(PasteKeysFixture, EmacsGetsTheDictationAtTheCursor)
{
    struct Row
    {
        const char* name;
        QString before;
        QString after;
    };
    const Row rows[] = {
        {"at the end of the buffer", u"第一行 first line\n第二行 "_s, QString()},
        {"inside a line", u"前面 before"_s, u" after 后面\n下一行 next line"_s},
    };
    Emacs emacs(m_home.path());
    ASSERT_TRUE(emacs.waitForServer()) << "Emacs's server did not start: "
                                       << emacs.application().errorLines().join('\n').left(4000).toStdString();
    ASSERT_TRUE(targetFrontWindowOf(emacs.application(), 30000)) << "Emacs's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString dictation = u"编辑器里的口述 dictation, %1"_s.arg(QString::fromLatin1(row.name));
        ASSERT_TRUE(emacs.show(row.before, row.after));
        ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
        ASSERT_TRUE(ownerCopies(earlier));

        const auto outcome = startTask(m_injector->inject(dictation, true));
        const QString expected = row.before + dictation + row.after;
        std::optional<EmacsBuffer> shown;
        waitUntil(
            [&] {
                shown = emacs.buffer();
                return (shown && shown->text == expected) || (outcome->finished && outcome->error);
            },
            15000);
        // Emacs read the text before it showed it.
        QElapsedTimer sinceRead;
        sinceRead.start();
        ASSERT_TRUE(shown) << "Emacs's server did not answer";
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 15000));
        EXPECT_EQ(endingOf(*outcome), "pasted");
        EXPECT_EQ(shown->text, expected);
        if (shown->text != expected)
            continue;
        EXPECT_EQ(shown->point, Emacs::characters(row.before + dictation) + 1);
        expectBackWithin(earlier, sinceRead, TextInjector::readingQuiet + loadedMachineRoom);
    }
}

namespace {

// A gvim with no settings and no swap file, whose server answers under a name of the test's own.
class Gvim
{
public:
    Gvim(const QString& home, const QString& name)
        : m_name(name),
          m_application(u"gvim"_s, {u"-f"_s, u"-n"_s, u"-u"_s, u"NONE"_s, u"-U"_s, u"NONE"_s, u"--servername"_s, name},
                        programEnvironment(home))
    {}

    ApplicationUnderTest& application() { return m_application; }

    // Vim's mode ("n" normal, "i" insert) and its buffer's lines; nothing while its server does not answer.
    std::optional<std::pair<QString, QStringList>> state() const
    {
        const std::optional<QByteArray> printed =
            outputOf(u"gvim"_s, {u"--servername"_s, m_name, u"--remote-expr"_s,
                                 u"json_encode({'mode': mode(), 'lines': getline(1, '$')})"_s});
        if (!printed)
            return std::nullopt;
        const QJsonObject object = QJsonDocument::fromJson(*printed).object();
        if (!object.value(u"mode"_s).isString())
            return std::nullopt;
        QStringList lines;
        const QJsonArray array = object.value(u"lines"_s).toArray();
        for (const QJsonValue& line : array)
            lines.append(line.toString());
        return std::pair(object.value(u"mode"_s).toString(), lines);
    }

    bool send(const QString& keys) const
    {
        return runProgram(u"gvim"_s, {u"--servername"_s, m_name, u"--remote-send"_s, keys});
    }

private:
    const QString m_name;
    ApplicationUnderTest m_application;
};

} // namespace

// gvim pastes the clipboard only on keys that depend on its mode, and in insert mode Ctrl+V inserts the next key raw
// (an Escape then lands as byte 27 and Vim stays in insert mode): it gets no key, and the dictation stays on the
// clipboard for a paste by hand. An Escape typed afterwards leaves insert mode, and the buffer holds what it held.
TEST_F(PasteKeysFixture, GvimInInsertModeGetsNoKeyAndTheDictationStaysOnTheClipboard)
{
    Gvim gvim(m_home.path(), u"ZVPASTEKEYS%1"_s.arg(QCoreApplication::applicationPid()));
    ASSERT_TRUE(waitUntil([&] { return gvim.state() || !gvim.application().running(); }, 60000) && gvim.state())
        << "gvim's server did not answer: " << gvim.application().errorLines().join('\n').left(4000).toStdString();
    ASSERT_TRUE(targetFrontWindowOf(gvim.application(), 30000)) << "gvim's window did not come forward";
    const quint32 window = m_injector->targetApplication()->windowID;

    const QStringList before{u"first line"_s, u"before "_s};
    ASSERT_TRUE(gvim.send(u"<C-\\><C-N>ggdGifirst line<CR>before "_s));
    ASSERT_TRUE(waitUntil([&] { return gvim.state() == std::pair(u"i"_s, before); }, 10000))
        << "gvim did not take the keys";
    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    ASSERT_TRUE(ownerCopies(earlier));

    const QString dictation = u"编辑器里的口述 dictation"_s;
    const auto outcome = startTask(m_injector->inject(dictation, true));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }, 15000));
    EXPECT_EQ(endingOf(*outcome), "noPasteShortcut");
    EXPECT_EQ(clipboardText(), dictation.toUtf8()) << "right after the injection";

    ASSERT_TRUE(bringWindowToFront(m_frontApplication, window));
    xdotool({u"key"_s, u"Escape"_s});
    std::optional<std::pair<QString, QStringList>> state;
    // Taken literally, the Escape is the buffer's.
    EXPECT_TRUE(waitUntil(
        [&] {
            state = gvim.state();
            return state && (state->first == u"n"_s || state->second.join(u'\n').contains(QChar(27)));
        },
        10000))
        << "the Escape did not arrive";
    ASSERT_TRUE(state);
    EXPECT_EQ(state->first, u"n"_s) << "Vim is still in insert mode";
    EXPECT_EQ(state->second.join(u'\n').toStdString(), before.join(u'\n').toStdString());
    EXPECT_EQ(clipboardText(), dictation.toUtf8()) << "a moment later";
}
