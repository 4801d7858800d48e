#pragma once

// Text from outside that would be markup to a label: a picture of a local file (a red square) and bold.
// A label that shows it as it is draws its characters and never the picture.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>

#include <algorithm>

class MarkupProbe
{
public:
    MarkupProbe()
    {
        QImage red(24, 24, QImage::Format_RGB32);
        red.fill(QColor(255, 0, 0));
        m_picture = m_folder.filePath(QStringLiteral("red.png"));
        red.save(m_picture);
        m_text = QStringLiteral("<img src=\"") + m_picture + QStringLiteral("\"><b>x</b>");
    }

    const QString& text() const { return m_text; }

    // The label as it is on screen: no red picture, and more than the one bold "x" markup would leave.
    void expectShownLiterally(QLabel& label) const
    {
        QCoreApplication::processEvents();
        ASSERT_TRUE(label.isVisible());
        const QImage picture = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRgb background = mostCommon(picture);
        int left = picture.width();
        int right = -1;
        bool red = false;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QColor pixel = picture.pixelColor(x, y);
                red = red || (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80);
                if (distance(pixel.rgb(), background) > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        EXPECT_FALSE(red) << "the picture of a local file was drawn";
        EXPECT_GT(right - left, 3 * label.fontMetrics().horizontalAdvance(QLatin1Char('x')))
            << "the characters of the text are not shown";
    }

private:
    static int distance(QRgb a, QRgb b)
    {
        return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
    }

    static QRgb mostCommon(const QImage& picture)
    {
        QHash<QRgb, int> counts;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                ++counts[picture.pixel(x, y)];
        return std::max_element(counts.cbegin(), counts.cend()).key();
    }

    QTemporaryDir m_folder;
    QString m_picture;
    QString m_text;
};
