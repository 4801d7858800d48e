#pragma once

// The main window over a store of fakes: what the shell's tests share.

#include "app/store/StoreHarness.h"

#include "app/entry/AppLifecycle.h"
#include "domain/account/ClientUser.h"
#include "ui/account/ProductModal.h"
#include "ui/shell/MainWindow.h"
#include "ui/design/TWStyle.h"
#include "ui/shell/MainWindowView.h"

#include <QApplication>
#include <QTest>

// A shown, active main window; the store's service is the one the harness was given, else nowhere.
struct ShellRig
{
    StoreHarness& harness;
    AppStore& store;
    AppLifecycle lifecycle;
    MainWindow window;
    MainWindowView& view;

    explicit ShellRig(StoreHarness& givenHarness)
        : harness(givenHarness), store(startStyled(harness)), lifecycle(store, [] { return true; }),
          window(store, lifecycle, {}, [] { return true; }), view(*window.view())
    {
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The application's style, as main() installs it before any widget, then the store.
    static AppStore& startStyled(StoreHarness& harness)
    {
        TWStyle::install();
        return harness.start();
    }

    void signIn(const QString& name = QStringLiteral("小明"))
    {
        store.setAccount(ClientUser{42, QStringLiteral("u-42"), QStringLiteral("active"), name, std::nullopt});
    }

    QWidget* dialog() const { return view.accountDialog() ? view.accountDialog()->content() : nullptr; }

    // Presses a key where the keyboard focus is, as the desktop would deliver it.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget();
        if (!target)
            target = QApplication::activeWindow();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }

    // Lets widgets given to deleteLater() go.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};
