#pragma once

#include <QString>
#include <QWidget>

class WrappingLabel;

// The title block at the top left of the library pages: the title in 24 px semibold over the subtitle in
// 12 px, 6 px apart, leading-aligned. The subtitle wraps onto as many lines as the width offered needs and
// pushes what follows down rather than being cut. Texts are shown as they are (no markup). Main thread.
class LibraryHeading : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY(LibraryHeading)
public:
    static constexpr int spacing = 6;

    LibraryHeading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    WrappingLabel* titleLabel() const { return m_title; }
    WrappingLabel* subtitleLabel() const { return m_subtitle; }

private:
    WrappingLabel* m_title;
    WrappingLabel* m_subtitle;
};

// The heading of a library page.
LibraryHeading* heading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
