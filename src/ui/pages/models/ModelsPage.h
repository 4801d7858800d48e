#pragma once

#include <QList>
#include <QWidget>

class AppStore;
class ModelCard;
class PageLoop;
class QPushButton;
class QRadioButton;
class QScrollArea;

// The models page: the online recognition, the local recognition (not available here) and the AI reply model
// as three cards side by side, and the choice of the recognition strategy. It shows the store's current
// health, AI status and settings and follows their signals in place; while it is on screen it refreshes the
// permission state and both service checks every 15 s on the store's clock, and "刷新模型" runs the two checks
// once. Main thread.
class ModelsPage : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(ModelsPage)
public:
    explicit ModelsPage(AppStore& store, QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return m_scroll; }
    PageLoop* refreshLoop() const { return m_loop; }
    QPushButton* refreshButton() const { return m_refresh; }
    ModelCard* onlineCard() const { return m_online; }
    ModelCard* localCard() const { return m_local; }
    ModelCard* aiCard() const { return m_ai; }
    // In the order of the strategies.
    const QList<QRadioButton*>& strategyButtons() const { return m_strategies; }

private:
    QWidget* makeStrategyCard();
    void updateOnline();
    void updateAI();
    void updateStrategy();

    AppStore& m_store;
    QScrollArea* m_scroll;
    PageLoop* m_loop;
    QPushButton* m_refresh;
    ModelCard* m_online;
    ModelCard* m_local;
    ModelCard* m_ai;
    QList<QRadioButton*> m_strategies;
};
