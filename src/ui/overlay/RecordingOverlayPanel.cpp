/*
 * Paints the overlay capsule and keeps it in step with a recorder. setContent() stores the content
 * and connects the recorder's signals; those, the level animation and the spinner timer end in
 * update(), and paintEvent() then asks the content for its icon and texts again, so none of them
 * is cached here. The meter's level is the exception: followLevel() eases m_displayedLevel towards
 * the recorder's level and the meter is painted from that. The spinner's timer depends on both
 * visibility and content, so showing, hiding and setContent() each call updateSpinner().
 */
#include "ui/overlay/RecordingOverlayPanel.h"

#include "platform/audio/AudioRecorder.h"
#include "ui/design/SymbolIcon.h"

#include <QEasingCurve>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace {

using Content = RecordingOverlayContent;

constexpr int levelAnimationMs = 80;
// Also the number of phases: m_spinnerPhase runs from 0 to 11. The step below is cut to whole
// milliseconds, 1000 / 12 = 83, so a turn really takes 996 ms.
constexpr int spinnerSpokes = 12;
// One turn of the spinner per second.
constexpr int spinnerStepMs = 1000 / spinnerSpokes;

// --- drawing ---

QFont fontFor(const Content::TextStyle& style)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(style.pixelSize);
    font.setWeight(style.weight);
    return font;
}

// Each break becomes one space, so the text keeps its length. The separators matter as well as the
// newline, because wrappedLines() puts them in.
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    text.replace(QChar::ParagraphSeparator, QLatin1Char(' '));
    return text;
}

// Digits in equal cells, so a running clock does not jiggle.
void drawMonospacedDigits(QPainter& painter, const QString& text, const QFontMetricsF& metrics, const QRectF& rect,
                          Qt::Alignment alignment, qreal baseline)
{
    // The widest digit sets the cell, since digits may differ in width in a proportional font.
    qreal digitWidth = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        digitWidth = std::max(digitWidth, metrics.horizontalAdvance(QLatin1Char(digit)));
    const auto cellWidth = [&](QChar c) { return c.isDigit() ? digitWidth : metrics.horizontalAdvance(c); };
    qreal total = 0;
    for (QChar c : text)
        total += cellWidth(c);
    // The total is summed first because trailing text must start that far from the right edge. Any
    // other alignment, centred included, starts at the left.
    qreal x = alignment & Qt::AlignTrailing ? rect.right() - total : rect.left();
    for (QChar c : text) {
        const qreal cell = cellWidth(c);
        // Centred in its cell: a digit 5 px wide in a 7 px cell moves right by 1 px.
        painter.drawText(QPointF(x + (cell - metrics.horizontalAdvance(c)) / 2, baseline), QString(c));
        x += cell;
    }
}

// The lines of `text` wrapped to `width`, at most `maxLines`; the last one is cut at its end when
// text remains.
QStringList wrappedLines(const QString& text, const QFont& font, qreal width, int maxLines)
{
    QString laidOut = text;
    // QTextLayout breaks lines at the separator, not at a newline. The swap is one character for
    // another, so line positions remain valid indexes into laidOut.
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // With maxLines 2 and 50 characters, a second line that starts at 20 and holds 18 ends at
        // 38, so text remains. Everything from 20 on is then given to elidedText(), which needs
        // the overflow to place its ellipsis.
        if (lines.size() + 1 == maxLines && line.textStart() + line.textLength() < laidOut.size()) {
            const QFontMetricsF metrics(font);
            lines << metrics.elidedText(oneLine(laidOut.mid(line.textStart())), Qt::ElideRight, width);
        } else {
            // Trimming drops the space left by a break or a wrap, which would push centred text
            // off the middle.
            lines << oneLine(laidOut.mid(line.textStart(), line.textLength())).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

void drawText(QPainter& painter, const Content::Text& text, const QRectF& rect)
{
    const QFont font = fontFor(text.style);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(text.style.color);
    const Qt::Alignment horizontal = text.style.alignment & Qt::AlignHorizontal_Mask;

    if (text.style.monospacedDigits) {
        // Centres the span from ascent to descent: with centre 25, ascent 12 and descent 3 the
        // baseline is 29.5 and the span runs from 17.5 to 32.5.
        const qreal baseline = rect.center().y() + (metrics.ascent() - metrics.descent()) / 2;
        drawMonospacedDigits(painter, text.text, metrics, rect, horizontal, baseline);
        return;
    }
    // The style's elide mode counts for single-line text alone; wrapped text is cut at its end
    // whatever the mode.
    const QStringList lines = text.style.maxLines > 1
                                  ? wrappedLines(text.text, font, rect.width(), text.style.maxLines)
                                  : QStringList{metrics.elidedText(oneLine(text.text), text.style.elide, rect.width())};
    const qreal lineHeight = metrics.lineSpacing();
    // The block of lines is centred as a whole: two lines of 15 px around centre 25 start at 10
    // and 25.
    qreal top = rect.center().y() - lineHeight * lines.size() / 2;
    for (const QString& line : lines) {
        painter.drawText(QRectF(rect.left(), top, rect.width(), lineHeight),
                         int(horizontal | Qt::AlignVCenter) | Qt::TextSingleLine, line);
        top += lineHeight;
    }
}

// A small indeterminate spinner: spokes whose brightness runs round the circle.
void drawSpinner(QPainter& painter, const QRectF& box, int phase)
{
    // The translation and the rotations below must not reach what is painted after the spinner.
    painter.save();
    painter.translate(box.center());
    const qreal radius = box.width() / 2;
    for (int i = 0; i < spinnerSpokes; ++i) {
        // The spoke at `phase` has age 0 and is brightest. At phase 0, spoke 11 has age 1 and
        // spoke 1 has age 11. Adding spinnerSpokes keeps the left side of % from going negative.
        const int age = (phase - i + spinnerSpokes) % spinnerSpokes;
        // Falls evenly from 1.0 at age 0 to 0.25 at age 11.
        const qreal opacity = 1.0 - 0.75 * age / (spinnerSpokes - 1);
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(0.9 * opacity)), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        painter.rotate(360.0 / spinnerSpokes);
    }
    painter.restore();
}

} // namespace

RecordingOverlayPanel::RecordingOverlayPanel()
    // Not managed by the window manager (override-redirect on X11): a manager's frame would catch
    // the clicks the panel itself lets through, and an unmanaged window shows on every desktop.
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The window is a rectangle; this leaves the corners outside the capsule see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Not a window whose closing could end the application.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(Content::size);

    // SwiftUI's ease-out curve.
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    // Two control points, then the end point, which QEasingCurve requires to be (1, 1) for the
    // last segment.
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_levelAnimation.setEasingCurve(easeOut);
    m_levelAnimation.setDuration(levelAnimationMs);
    connect(&m_levelAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_displayedLevel = value.toFloat();
        update();
    });

    m_spinnerTimer.setInterval(spinnerStepMs);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % spinnerSpokes;
        update();
    });
}

RecordingOverlayPanel::~RecordingOverlayPanel() = default;

void RecordingOverlayPanel::setContent(const RecordingOverlayContent& content)
{
    // Without this the old recorder would go on causing redraws, and setting content with the same
    // recorder again would double its connections.
    for (const QMetaObject::Connection& connection : std::as_const(m_recorderConnections))
        disconnect(connection);
    m_recorderConnections.clear();
    // An ease still running towards the old content's level would overwrite the level set below.
    m_levelAnimation.stop();

    m_content = content;
    const std::optional<RecordingInputWaveform> meter = m_content->levelMeter();
    // New content starts at its own level at once; just later changes are eased.
    m_displayedLevel = meter ? RecordingInputWaveform::effectiveLevel(meter->level()) : 0.0f;
    if (const AudioRecorder* recorder = m_content->recorder()) {
        const auto redraw = [this] { update(); };
        m_recorderConnections << connect(recorder, &AudioRecorder::durationChanged, this, redraw)
                              << connect(recorder, &AudioRecorder::liveTranscriptChanged, this, redraw)
                              << connect(recorder, &AudioRecorder::liveTranscriptStatusChanged, this, redraw);
        if (meter)
            m_recorderConnections << connect(recorder, &AudioRecorder::levelChanged, this,
                                             &RecordingOverlayPanel::followLevel);
    }
    updateSpinner();
    update();
}

void RecordingOverlayPanel::present()
{
    // A window is mapped on top of its layer; one already shown is brought up again.
    if (isVisible())
        raise();
    else
        show();
}

void RecordingOverlayPanel::followLevel()
{
    const std::optional<RecordingInputWaveform> meter = m_content ? m_content->levelMeter() : std::nullopt;
    if (!meter)
        return;
    const float target = RecordingInputWaveform::effectiveLevel(meter->level());
    m_levelAnimation.stop();
    // Nobody sees an ease while the panel is hidden, so the level jumps and is already right when
    // the panel shows.
    if (!isVisible()) {
        m_displayedLevel = target;
        return;
    }
    // Starts from the level on screen, not from the previous target. An ease from 0 to 0.8
    // interrupted at 0.4 by a new target of 0.2 goes on from 0.4 without a jump.
    m_levelAnimation.setStartValue(m_displayedLevel);
    m_levelAnimation.setEndValue(target);
    m_levelAnimation.start();
}

void RecordingOverlayPanel::updateSpinner()
{
    // The phase is not reset, so a spinner that starts again goes on from the spoke where it
    // stopped.
    if (isVisible() && m_content && m_content->showsSpinner())
        m_spinnerTimer.start();
    else
        m_spinnerTimer.stop();
}

void RecordingOverlayPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateSpinner();
}

void RecordingOverlayPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // isVisible() is already false when the hide event arrives, so this stops the timer.
    updateSpinner();
    m_levelAnimation.stop();
}

void RecordingOverlayPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const QRectF bounds(QPointF(0, 0), QSizeF(Content::size));
    const qreal radius = bounds.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Content::backgroundColor());
    painter.drawRoundedRect(bounds, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Content::outlineColor(), 1));
    // A 1 px pen is centred on its path, so half a pixel of inset keeps the outline within the
    // window, where it would otherwise be clipped.
    painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    if (!m_content)
        return;

    const qreal height = bounds.height();
    // `left` and `right` bound the room still free, and each part drawn moves one of them. With a
    // spinner and no meter or trailing text, the icon starts at 16, the spinner at 39 and the main
    // text runs from 63 to 277.
    qreal left = Content::horizontalInset;
    qreal right = bounds.width() - Content::horizontalInset;

    const Content::Icon icon = m_content->icon();
    SymbolIcon::paint(painter, icon.symbol, QRectF(left, 0, Content::iconWidth, height), icon.color, icon.pixelSize);
    left += Content::iconWidth + Content::spacing;

    if (const std::optional<RecordingInputWaveform> meter = m_content->levelMeter()) {
        const QSizeF frame = RecordingInputWaveform::frameSize;
        // A fresh waveform with the eased level; the one from the content carries the recorder's
        // current level and would make the bars jump.
        RecordingInputWaveform(m_displayedLevel, meter->weights())
            .paint(painter, QRectF(QPointF(left, (height - frame.height()) / 2), frame));
        left += frame.width() + Content::spacing;
    }
    if (m_content->showsSpinner()) {
        const qreal size = Content::spinnerSize;
        drawSpinner(painter, QRectF(left, (height - size) / 2, size, size), m_spinnerPhase);
        left += size + Content::spacing;
    }
    // Must come before the main text, which takes whatever width is left.
    if (const std::optional<Content::Text> trailing = m_content->trailingText()) {
        drawText(painter, *trailing, QRectF(right - Content::durationWidth, 0, Content::durationWidth, height));
        right -= Content::durationWidth + Content::spacing;
    }
    drawText(painter, m_content->mainText(), QRectF(left, 0, std::max<qreal>(0, right - left), height));
}
