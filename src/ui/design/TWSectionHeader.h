#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

// The title block at the top of a page: the title in 22 px semibold and, when there is one, the subtitle
// under it in 13 px, 5 px apart, leading-aligned. Texts are shown as they are (no markup). Main thread.
class TWSectionHeader : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(TWSectionHeader)
public:
    TWSectionHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return m_title; }
    // Null without a subtitle.
    QLabel* subtitleLabel() const { return m_subtitle; }

private:
    QLabel* m_title;
    QLabel* m_subtitle = nullptr;
};
