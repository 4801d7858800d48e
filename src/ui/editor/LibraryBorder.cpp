#include "ui/editor/LibraryBorder.h"

#include "ui/design/FixedColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QVBoxLayout>

namespace {

QPainterPath cardShape(const QRectF& rect, qreal inset)
{
    QPainterPath path;
    path.addRoundedRect(rect.adjusted(inset, inset, -inset, -inset), LibraryBorder::cornerRadius - inset,
                        LibraryBorder::cornerRadius - inset);
    return path;
}

// The outline, over the content: a child painted after it, that takes no clicks.
class Outline : public QWidget
{
public:
    explicit Outline(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Lies over the content on purpose.
        setProperty("auditOverlay", true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 1 px lies inside the card; it also smooths the mask's stepped corners.
        painter.strokePath(cardShape(QRectF(rect()), 0.5), QPen(FixedColors::libraryBorder, 1));
    }
};

} // namespace

LibraryBorder::LibraryBorder(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    m_outline = new Outline(this);
    m_outline->raise();
}

void LibraryBorder::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), FixedColors::white);
}

void LibraryBorder::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The mask cuts the content too: whatever reaches the edge ends at the rounded corners.
    setMask(QRegion(cardShape(QRectF(rect()), 0).toFillPolygon().toPolygon()));
    m_outline->setGeometry(rect());
    m_outline->raise();
}

LibraryBorder* libraryBorder(QWidget* content, QWidget* parent)
{
    return new LibraryBorder(content, parent);
}
