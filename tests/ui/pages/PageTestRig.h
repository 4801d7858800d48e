#pragma once

// Shared by the settings and models page tests: a window laid out as the main window lays out a page, the
// controls Tab reaches, what assistive technology calls them, and texts from outside that must be shown as
// they are.

#include "app/store/StoreHarness.h"

#include "api/core/APIClient.h"
#include "support/WidgetAudit.h"
#include "ui/design/TWStyle.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace PageTest {

// The width of the main window's sidebar, left of the page area.
constexpr int sidebarWidth = 194;

// Lets posted layout requests and deferred work run.
inline void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// A store over the harness's fakes and a window of `size` showing the page the factory makes, where the main
// window would: right of the sidebar's room.
template<typename Page>
struct Rig
{
    StoreHarness harness;
    AppStore* store = nullptr;
    std::unique_ptr<QWidget> window;
    QPointer<Page> page;

    template<typename Script, typename Make>
    Rig(Script script, Make make, QSize size = {1000, 680})
    {
        TWStyle::install();
        script(harness);
        store = &harness.start();
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addSpacing(sidebarWidth);
        page = make(*store, window.get());
        row->addWidget(page);
        window->resize(size);
    }

    // The pages go first (their refresh passes end); the store only once no request of its client is under way,
    // since one still running when the client goes leaves its callers waiting for ever.
    ~Rig()
    {
        window.reset();
        EXPECT_TRUE(waitUntil([this] { return store->api()->requestsInFlight() == 0; }, 10000));
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void show()
    {
        window->show();
        settle();
    }

    template<typename T>
    T* find(const QString& name) const
    {
        T* found = page->template findChild<T*>(name);
        EXPECT_NE(found, nullptr) << "no " << name.toStdString();
        return found;
    }
};

// What assistive technology calls the widget: the label it is labelled by, else its own name (on Linux a combo
// box's own name is its current text, so a picker is named by its label).
inline QString accessibleName(QWidget& widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&widget);
    if (!face)
        return {};
    const auto labels = face->relations(QAccessible::Label);
    return labels.isEmpty() ? face->text(QAccessible::Name) : labels.constFirst().first->text(QAccessible::Name);
}

// The widgets Tab reaches in `root`, in order: shown, enabled, taking focus by Tab.
inline QList<QWidget*> tabChain(QWidget& root)
{
    QList<QWidget*> chain;
    QWidget* widget = &root;
    do {
        widget = widget->nextInFocusChain();
        if (widget != &root && root.isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
            (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus)
            chain.append(widget);
    } while (widget != &root);
    return chain;
}

// Texts from outside that would mislead a label: markup (a picture of a local file, bold), a long unbroken
// word, a line break, emoji and right-to-left script.
inline QString longUnbroken()
{
    return QStringLiteral("https://service.example/errors/") + QString(160, QLatin1Char('x'));
}
inline QString mixedText(const QString& markup)
{
    return markup + QStringLiteral(" 🎙️😀 مرحبا بالعالم\n第二行：") + longUnbroken();
}

} // namespace PageTest

namespace PageTest {

// Under an X server the layout tests run at 1200×750 and keep screenshots; offscreen at 1000×680.
inline bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

inline QSize layoutSize()
{
    return onXServer() ? QSize(1200, 750) : QSize(1000, 680);
}

// Checks the shown window's geometry; on an X server it first keeps a picture of the window as "<name>.png" and
// one of the page's whole scrolled content as "<name>-full.png".
inline void auditWindow(QWidget& window, QWidget& content, const QString& name)
{
    settle();
    if (onXServer()) {
        EXPECT_FALSE(WidgetAudit::saveScreenshot(window, name).isEmpty());
        EXPECT_FALSE(WidgetAudit::saveScreenshot(content, name + QStringLiteral("-full")).isEmpty());
    }
    const QList<WidgetAudit::Finding> findings = WidgetAudit::audit(window);
    EXPECT_TRUE(findings.isEmpty()) << WidgetAudit::describe(findings).toStdString();
}

} // namespace PageTest
