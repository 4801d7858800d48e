// An ordinary application for the paste tests, in a process of its own as a real target would be: a
// window with a focused text field, and a clipboard it fills when told. Commands arrive one per line
// on stdin, answers leave one per line on stdout; texts and bytes travel in base64.
//   format <mime> <bytes>   adds a format to the next copy
//   big <mime> <size>       adds a format of that many bytes to the next copy
//   copy                    puts the formats added so far on the clipboard   -> ok
//   select                  puts them on the primary selection instead, as text selected in it would -> ok
//   hang                    owns the clipboard with the formats added so far and, asked for the data of any of
//                           them, never answers again (a hung owner)         -> ok
//   image <png>             puts that picture on the clipboard as an image (Qt offers it in every encoding it
//                           writes)                                          -> ok
//   busy <ms>               from now on, each press of Ctrl keeps the event loop busy that long -> ok
//   watch                   from now on, reads the text of every new clipboard as soon as it hears of it, as
//                           remote-desktop and virtual-machine viewers do to hand it on -> ok
//   viewer                  from now on, is such a viewer: reads every new clipboard once, as soon as it hears of
//                           it ("read <text>"), and its keys go to the remote side, so Ctrl+V pastes nothing here
//                           ("forwarded" for each such press)                -> ok
//   echo                    from now on, copies the field's text whenever a paste changes it, as a user who
//                           copies what was just pasted                      -> ok
//   formats <count>         owns the clipboard on an X connection of its own, listing that many formats of one
//                           byte each (an absurd owner)                      -> ok
//   second                  opens a second window with a text field of its own -> second <id>
//   clear                   empties the clipboard                            -> ok
//   reset                   empties the text field                           -> ok
// Unasked: "window <id>" once shown, "text <text>" whenever the field changes ("text2 <text>" for the
// second window's), "served <mime>" whenever another application is handed data of its clipboard.
// Arguments: "--class <name>" gives the window that WM_CLASS class; "--terminal" makes it paste as a
// terminal emulator does, on Ctrl+Shift+V only (Ctrl+V goes to the program running in it); "--busy <ms>" does what
// the command "busy" does, from the start.
// With the argument "dump" it only prints the clipboard's data formats and the hint clipboard
// histories honour ("format <mime> <bytes>" lines) and exits: a fresh reader, as Qt keeps the format list of another
// owner's clipboard until it hears of a change. With the argument "manager" it is a clipboard history instead: it reads
// every format of every new clipboard as soon as it hears of it (and ignores the hint some histories honour to skip
// one), and says "kept <formats>" each time; with "--takeover" too it then owns the clipboard with a copy of what it
// read, as histories that keep the clipboard alive after its owner quits do; with "--serve-any" too it owns it on an X
// connection of its own and serves the copy to every request, one stamped before the copy was made included.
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
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include <unistd.h>
#include <xcb/xcb.h>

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

// The keys of a remote-desktop or virtual-machine viewer go to the remote side: none reaches the field.
class RemoteKeys : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease &&
            event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (event->type() == QEvent::KeyPress && key->key() == Qt::Key_V && (key->modifiers() & Qt::ControlModifier))
            say("forwarded");
        event->accept();
        return true;
    }
};

// Owns the clipboard on an X connection of its own with the formats (X targets and their bytes) and serves every
// request, whatever time it carries, until it loses the clipboard: an owner with an absurd format list, or a
// history's copy that a request stamped before the copy was made still gets.
class XcbClipboardOwner
{
public:
    explicit XcbClipboardOwner(const std::vector<std::pair<QByteArray, QByteArray>>& formats)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        std::vector<xcb_intern_atom_cookie_t> cookies;
        const auto intern = [&](const QByteArray& name) {
            cookies.push_back(xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()));
        };
        intern("CLIPBOARD");
        intern("TARGETS");
        for (const auto& format : formats)
            intern(format.first);
        for (const xcb_intern_atom_cookie_t cookie : cookies) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(m_connection, cookie, nullptr);
            m_atoms.push_back(reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE));
            std::free(reply);
        }
        m_clipboard = m_atoms.front();
        m_targets = m_atoms.at(1);
        // The list served: TARGETS and the formats.
        m_atoms.erase(m_atoms.begin());
        for (size_t i = 0; i < formats.size(); ++i)
            m_data.emplace(m_atoms.at(i + 1), formats[i].second);
        xcb_set_selection_owner(m_connection, m_window, m_clipboard, XCB_CURRENT_TIME);
        m_owns = ownsNow();
        m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { serve(); });
        serve();
    }
    ~XcbClipboardOwner()
    {
        m_notifier.reset();
        xcb_disconnect(m_connection);
    }
    XcbClipboardOwner(const XcbClipboardOwner&) = delete;
    XcbClipboardOwner& operator=(const XcbClipboardOwner&) = delete;

    bool owns() const { return m_owns; }
    bool ownsNow()
    {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_clipboard), nullptr);
        const bool owns = owner && owner->owner == m_window;
        std::free(owner);
        return owns;
    }

private:
    void serve()
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
                const xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
                if (request->target == m_targets) {
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                        XCB_ATOM_ATOM, 32, uint32_t(m_atoms.size()), m_atoms.data());
                } else {
                    const auto found = m_data.find(request->target);
                    const QByteArray data = found != m_data.end() ? found->second : QByteArray();
                    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                        request->target, 8, uint32_t(data.size()), data.constData());
                }
                xcb_selection_notify_event_t notify{};
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = property;
                xcb_send_event(m_connection, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&notify));
            }
            std::free(event);
        }
        xcb_flush(m_connection);
    }

    std::map<xcb_atom_t, QByteArray> m_data;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_NONE;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    std::vector<xcb_atom_t> m_atoms;
    std::unique_ptr<QSocketNotifier> m_notifier;
    bool m_owns = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "dump") == 0) {
        if (const QMimeData* data = QApplication::clipboard()->mimeData()) {
            const QStringList formats = data->formats();
            for (const QString& format : formats) {
                if ((format.contains(QLatin1Char('/')) && format != QLatin1String("application/x-qt-image")) ||
                    format == QLatin1String("x-kde-passwordManagerHint"))
                    say("format " + format.toUtf8() + ' ' + data->data(format).toBase64());
            }
        }
        return 0;
    }
    if (argc > 1 && qstrcmp(argv[1], "manager") == 0) {
        QClipboard* clipboard = QApplication::clipboard();
        const bool takeover = QApplication::arguments().contains(QStringLiteral("--takeover"));
        const bool servesAny = QApplication::arguments().contains(QStringLiteral("--serve-any"));
        std::unique_ptr<XcbClipboardOwner> copyOwner;
        QObject::connect(clipboard, &QClipboard::dataChanged, [clipboard, takeover, servesAny, &copyOwner] {
            // Its own copy is no news.
            if (clipboard->ownsClipboard() || (copyOwner && copyOwner->ownsNow()))
                return;
            const QMimeData* data = clipboard->mimeData();
            if (!data)
                return;
            const QStringList formats = data->formats();
            for (const QString& format : formats)
                data->data(format);
            say("kept " + formats.join(QLatin1Char(',')).toUtf8());
            if (takeover && servesAny) {
                std::vector<std::pair<QByteArray, QByteArray>> copy;
                for (const QString& format : formats) {
                    if (format == QLatin1String("text/plain"))
                        copy.emplace_back(QByteArrayLiteral("UTF8_STRING"), data->data(format));
                    else if (format.contains(QLatin1Char('/')) || format == QLatin1String("x-kde-passwordManagerHint"))
                        copy.emplace_back(format.toUtf8(), data->data(format));
                }
                copyOwner = std::make_unique<XcbClipboardOwner>(copy);
                say("took");
            } else if (takeover) {
                auto* copy = new QMimeData;
                for (const QString& format : formats) {
                    if (format.contains(QLatin1Char('/')) || format == QLatin1String("x-kde-passwordManagerHint"))
                        copy->setData(format, data->data(format));
                }
                clipboard->setMimeData(copy);
                say("took");
            }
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
    bool echoing = false;
    QObject::connect(field, &QLineEdit::textChanged, [&echoing](const QString& text) {
        say("text " + text.toUtf8().toBase64());
        if (echoing && !text.isEmpty()) {
            auto* copy = new ReportingMimeData;
            copy->setText(text);
            QApplication::clipboard()->setMimeData(copy);
        }
    });
    if (arguments.contains(QStringLiteral("--terminal")))
        field->installEventFilter(new TerminalPasteKeys(field));
    field->setFocus();
    BusyOnControl busy;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--busy")); at > 0 && at + 1 < arguments.size())
        busy.busyMs = arguments.at(at + 1).toInt();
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
    std::unique_ptr<XcbClipboardOwner> manyFormats;
    bool watching = false;
    bool viewing = false;
    QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [&watching, &viewing] {
        if (!(watching || viewing) || QApplication::clipboard()->ownsClipboard())
            return;
        const QString text = QApplication::clipboard()->text();
        if (viewing)
            say("read " + text.toUtf8().toBase64());
    });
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
            } else if (command == "select") {
                clipboard->setMimeData(pending, QClipboard::Selection);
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
            } else if (command == "echo") {
                echoing = true;
                say("ok");
            } else if (command == "watch") {
                watching = true;
                say("ok");
            } else if (command == "viewer") {
                viewing = true;
                field->installEventFilter(new RemoteKeys(field));
                say("ok");
            } else if (command == "formats" && words.size() == 2) {
                std::vector<std::pair<QByteArray, QByteArray>> formats;
                for (int i = 0; i < words[1].toInt(); ++i)
                    formats.emplace_back("application/x-zv-many-" + QByteArray::number(i), QByteArrayLiteral("x"));
                manyFormats = std::make_unique<XcbClipboardOwner>(formats);
                if (manyFormats->owns())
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
