#pragma once

#include <QWidget>

class QLabel;

// The glossary page's tab strip: "常用词库" in the brand blue over a 2 px bar, "自动纠错" in the secondary colour,
// over a 1 px divider line across the page. Only a heading: both panels are always shown, so it takes no clicks
// and no focus. Main thread.
class GlossaryTabStrip : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(GlossaryTabStrip)
public:
    explicit GlossaryTabStrip(QWidget* parent = nullptr);

    QLabel* wordsTab() const { return m_words; }
    QLabel* correctionsTab() const { return m_corrections; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_words;
    QLabel* m_corrections;
};
