#pragma once

#include "domain/settings/AppPage.h"

#include <QList>
#include <QWidget>

class AccountCard;
class AppStore;
class NavigationEntry;
class QLabel;

// The main window's left column, 194 px wide on the sidebar colour with a divider along its right edge: the
// brand header (logo, "声笺", the system and version line), one entry per page in page order, and the account card
// at the foot. An entry shows its page (the store's selected page, which the entries follow); what the
// account card does is the caller's. Main thread.
class Sidebar : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(Sidebar)
public:
    static constexpr int columnWidth = 194;
    static constexpr int headerHeight = 56;

    explicit Sidebar(AppStore& store, QWidget* parent = nullptr);

    const QList<NavigationEntry*>& entries() const { return m_entries; }
    NavigationEntry* entry(AppPage page) const;
    AccountCard* accountCard() const { return m_accountCard; }
    QLabel* productName() const { return m_productName; }
    QLabel* platformLine() const { return m_platformLine; }
    QLabel* logo() const { return m_logo; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeBrandHeader();
    void updateSelection();

    AppStore& m_store;
    QList<NavigationEntry*> m_entries;
    AccountCard* m_accountCard;
    QLabel* m_logo;
    QLabel* m_productName;
    QLabel* m_platformLine;
};
