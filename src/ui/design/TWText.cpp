/*
 * Makes labels, tooltips and strings that show text literally, and colours a widget's text.
 */
#include "ui/design/TWText.h"

#include <QLabel>
#include <QPalette>

namespace TWText {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The format comes before the text, so that QLabel doesn't test the text for markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setColor(*label, color);
    return label;
}

QString plainToolTip(const QString& text)
{
    if (text.isEmpty())
        return text;
    // The paragraph makes Qt read the whole as rich text; escaping keeps the text's own characters
    // literal inside it.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString oneLine(const QString& text)
{
    QString line = text;
    for (QChar& c : line) {
        switch (c.unicode()) {
        case u'\n':
        case u'\r':
        case u'\v':
        case u'\f':
        case 0x0085:
        case 0x2028:
        case 0x2029:
            // One character for one: CR LF becomes two spaces.
            c = u' ';
            break;
        default:
            break;
        }
    }
    return line;
}

void setColor(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    widget.setPalette(palette);
}

} // namespace TWText
