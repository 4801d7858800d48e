#pragma once

#include "domain/settings/AppPage.h"

#include <QAbstractButton>

class NavigationIcon;
class QLabel;

// One page's entry in the sidebar: the page's symbol and title, blue on a light blue rounded background
// while its page is shown, otherwise in the main text colour. A click means "show this page"; what is
// selected is the caller's to say. Named by its title. Main thread.
class NavigationEntry : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY(NavigationEntry)
public:
    static constexpr int minimumHeight = 42;
    static constexpr qreal cornerRadius = 10;

    explicit NavigationEntry(AppPage page, QWidget* parent = nullptr);

    // "首页", "大模型", "输入方式", "IP角色档案", "专业资料", "常用词库", "设置".
    static QString title(AppPage page);

    AppPage page() const { return m_page; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    NavigationIcon* icon() const { return m_icon; }
    QLabel* titleLabel() const { return m_title; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppPage m_page;
    bool m_selected = false;
    NavigationIcon* m_icon;
    QLabel* m_title;
};
