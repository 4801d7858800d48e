// An ordinary application for the paste tests, in a process of its own as a real target would be: a
// window with a focused text field, and a clipboard it fills when told. Commands arrive one per line
// on stdin, answers leave one per line on stdout; texts and bytes travel in base64.
//   format <mime> <bytes>   adds a format to the next copy
//   big <mime> <size>       adds a format of that many bytes to the next copy
//   copy                    puts the formats added so far on the clipboard   -> ok
//   hang                    owns the clipboard with the formats added so far and, asked for the data of any of
//                           them, never answers again (a hung owner)         -> ok
//   image <png>             puts that picture on the clipboard as an image (Qt offers it in every encoding it
//                           writes)                                          -> ok
//   busy <ms>               from now on, each press of Ctrl keeps the event loop busy that long -> ok
//   second                  opens a second window with a text field of its own -> second <id>
//   clear                   empties the clipboard                            -> ok
//   reset                   empties the text field                           -> ok
// Unasked: "window <id>" once shown, "text <text>" whenever the field changes ("text2 <text>" for the
// second window's), "served <mime>" whenever another application is handed data of its clipboard.
// Arguments: "--class <name>" gives the window that WM_CLASS class; "--terminal" makes it paste as a
// terminal emulator does, on Ctrl+Shift+V only (Ctrl+V goes to the program running in it).
// With the argument "dump" it only prints the clipboard's data formats ("format <mime> <bytes>"
// lines) and exits: a fresh reader, as Qt keeps the format list of another owner's clipboard until
// it hears of a change. With the argument "manager" it is a clipboard history instead: it reads every
// format of every new clipboard as soon as it hears of it (and ignores the hint some histories honour
// to skip one), and says "kept <formats>" each time.
#include "support/BusyOnControl.h"
#include "support/TerminalPasteKeys.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Lists its formats like any owner, and stops the application dead when one is asked for.
class HangingMimeData : public QMimeData
{
protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        say("hanging");
        Q_UNUSED(mimeType);
        Q_UNUSED(type);
        for (;;)
            pause();
    }
};

// Data of our copy, which says when another application is handed some.
class ReportingMimeData : public QMimeData
{
protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        say("served " + mimeType.toUtf8());
        return QMimeData::retrieveData(mimeType, type);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "dump") == 0) {
        if (const QMimeData* data = QApplication::clipboard()->mimeData()) {
            const QStringList formats = data->formats();
            for (const QString& format : formats) {
                if (format.contains(QLatin1Char('/')) && format != QLatin1String("application/x-qt-image"))
                    say("format " + format.toUtf8() + ' ' + data->data(format).toBase64());
            }
        }
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "manager") == 0) {
        QClipboard* clipboard = QApplication::clipboard();
        QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard] {
            const QMimeData* data = clipboard->mimeData();
            if (!data)
                return;
            const QStringList formats = data->formats();
            for (const QString& format : formats)
                data->data(format);
            say("kept " + formats.join(QLatin1Char(',')).toUtf8());
        });
        say("ready");
        return app.exec();
    }

    const QStringList arguments = QApplication::arguments();
    // Qt names the window's WM_CLASS class after the application.
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--class")); at > 0 && at + 1 < arguments.size())
        QApplication::setApplicationName(arguments.at(at + 1));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Paste target"));
    auto* field = new QLineEdit(&window);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(field);
    window.resize(480, 120);
    QObject::connect(field, &QLineEdit::textChanged,
                     [](const QString& text) { say("text " + text.toUtf8().toBase64()); });
    if (arguments.contains(QStringLiteral("--terminal")))
        field->installEventFilter(new TerminalPasteKeys(field));
    field->setFocus();
    BusyOnControl busy;
    field->installEventFilter(&busy);
    window.show();
    say("window " + QByteArray::number(window.winId()));

    QWidget second;
    second.setWindowTitle(QStringLiteral("Paste target, second window"));
    auto* secondField = new QLineEdit(&second);
    (new QVBoxLayout(&second))->addWidget(secondField);
    second.resize(480, 120);
    QObject::connect(secondField, &QLineEdit::textChanged,
                     [](const QString& text) { say("text2 " + text.toUtf8().toBase64()); });

    QMimeData* pending = new ReportingMimeData;
    QByteArray input;
    QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
        char buffer[65536];
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            QApplication::quit();
            return;
        }
        input.append(buffer, got);
        qsizetype end = 0;
        while ((end = input.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = input.left(end).split(' ');
            input.remove(0, end + 1);
            const QByteArray& command = words.first();
            QClipboard* clipboard = QApplication::clipboard();
            if (command == "format" && words.size() == 3) {
                pending->setData(QString::fromUtf8(words[1]), QByteArray::fromBase64(words[2]));
            } else if (command == "big" && words.size() == 3) {
                pending->setData(QString::fromUtf8(words[1]), QByteArray(words[2].toLongLong(), 'z'));
            } else if (command == "copy") {
                clipboard->setMimeData(pending);
                pending = new ReportingMimeData;
                say("ok");
            } else if (command == "image" && words.size() == 2) {
                auto* image = new ReportingMimeData;
                image->setImageData(QImage::fromData(QByteArray::fromBase64(words[1])));
                clipboard->setMimeData(image);
                say("ok");
            } else if (command == "second") {
                second.show();
                secondField->setFocus();
                say("second " + QByteArray::number(second.winId()));
            } else if (command == "hang") {
                auto* hanging = new HangingMimeData;
                const QStringList formats = pending->formats();
                for (const QString& format : formats)
                    hanging->setData(format, pending->data(format));
                clipboard->setMimeData(hanging);
                delete pending;
                pending = new ReportingMimeData;
                say("ok");
            } else if (command == "busy" && words.size() == 2) {
                busy.busyMs = words[1].toInt();
                say("ok");
            } else if (command == "clear") {
                clipboard->clear();
                say("ok");
            } else if (command == "reset") {
                field->clear();
                say("ok");
            }
        }
    });
    const int status = app.exec();
    delete pending;
    return status;
}
