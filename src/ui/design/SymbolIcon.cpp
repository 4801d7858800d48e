#include "ui/design/SymbolIcon.h"

#include "ui/design/FixedColors.h"
#include "ui/design/ResourceBundle.h"
#include "ui/design/SymbolTable.h"

#include <QFileInfo>
#include <QHash>
#include <QIconEngine>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmap>
#include <QRawFont>

#include <algorithm>

Q_LOGGING_CATEGORY(lcDesign, "zovevide.design")

namespace SymbolIcon {
namespace {

// Material glyphs are drawn on a grid of 24 units with 2 units of room on every side.
constexpr qreal emPerPixel = 24.0 / 20.0;
constexpr qreal semiboldStroke = 0.5;
constexpr float disabledOpacity = 0.4F;

// The glyph's outline at an em of `em` pixels, the baseline's origin at (0, 0); empty without the font.
QPainterPath glyphPath(char32_t codePoint, qreal em, Weight weight)
{
    static QHash<quint64, QPainterPath> cache;
    const QRawFont& base = font();
    if (!base.isValid())
        return {};
    const quint64 key =
        (quint64(codePoint) << 32) | (quint64(qRound(em * 64)) << 1) | (weight == Weight::semibold ? 1 : 0);
    if (const auto found = cache.constFind(key); found != cache.cend())
        return *found;
    QRawFont sized = base;
    sized.setPixelSize(em);
    const QList<quint32> glyphs = sized.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
    QPainterPath path;
    if (glyphs.size() == 1 && glyphs.first() != 0)
        path = sized.pathForGlyph(glyphs.first());
    if (weight == Weight::semibold && !path.isEmpty()) {
        QPainterPathStroker stroker;
        stroker.setWidth(semiboldStroke);
        stroker.setJoinStyle(Qt::RoundJoin);
        path = stroker.createStroke(path).united(path);
    }
    cache.insert(key, path);
    return path;
}

class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(QString name, QColor color, Weight weight)
        : m_name(std::move(name)), m_color(std::move(color)), m_weight(weight)
    {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = m_color;
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * disabledOpacity);
        const qreal side = std::min(rect.width(), rect.height());
        SymbolIcon::paint(*painter, m_name, rect, color, side / emPerPixel, m_weight);
    }

    // The base class leaves the pixmap uninitialised around what paint() draws.
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        pixmap.fill(FixedColors::clear);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // Any size draws; these are the ones offered where a list is asked for (the tray's D-Bus icon).
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
    }

    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("zovevide.symbol"); }
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color, m_weight); }

private:
    QString m_name;
    QColor m_color;
    Weight m_weight;
};

} // namespace

const QRawFont& font()
{
    // Read into a font of its own rather than added to the application's font database: an addition there
    // drops every face loaded so far, and the window's first paint, which draws the first symbols after its
    // text was laid out, would load the text's faces a second time.
    static const QRawFont loaded = [] {
        for (const QString& folder : ResourceBundle::candidateFolders()) {
            const QString path = folder + QStringLiteral("/Fonts/MaterialIcons-Regular.ttf");
            if (!QFileInfo::exists(path))
                continue;
            const QRawFont font(path, 24);
            if (font.isValid())
                return font;
        }
        qCWarning(lcDesign) << "No resource bundle holds the symbol font: symbols are not drawn";
        return QRawFont();
    }();
    return loaded;
}

bool fontLoaded()
{
    return font().isValid();
}

void paint(QPainter& painter, const QString& name, const QRectF& frame, const QColor& color, qreal pixels,
           Weight weight)
{
    const QPainterPath path = glyphPath(SymbolTable::codePoint(name), pixels * emPerPixel, weight);
    if (path.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred on its own shape, as a symbol in a frame is; on whole pixels, so that its edges stay sharp.
    const QPointF offset = frame.center() - path.boundingRect().center();
    painter.translate(qRound(offset.x()), qRound(offset.y()));
    painter.fillPath(path, color);
    painter.restore();
}

QImage image(const QString& name, const QColor& color, int pixels, Weight weight)
{
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(FixedColors::clear);
    QPainter painter(&image);
    paint(painter, name, QRectF(image.rect()), color, pixels / emPerPixel, weight);
    return image;
}

QIcon make(const QString& name, const QColor& color, Weight weight)
{
    return QIcon(new SymbolIconEngine(name, color, weight));
}

} // namespace SymbolIcon
