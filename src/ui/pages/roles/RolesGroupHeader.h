#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// A group header of the roles page's navigation list: a short blue-grey bar and the title on a light blue
// rounded band 32 px high, and "＋ 添加" at its end when the group takes new documents. Main thread.
class RolesGroupHeader : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(RolesGroupHeader)
public:
    static constexpr int bandHeight = 32;

    RolesGroupHeader(const QString& title, bool add, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // "＋ 添加"; null for a group without it.
    QPushButton* addButton() const { return m_add; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_title;
    QPushButton* m_add = nullptr;
};
