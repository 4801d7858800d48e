/*
 * Walks a widget tree depth first and collects layout problems as findings. audit() starts walk()
 * at the root; walk() checks a widget's own text, then its visible children's positions, then the
 * overlaps between them, and calls itself for the children on the way. Paths grow by one name a
 * level, so a finding can be traced to its widget. describe() turns the list into text and
 * saveScreenshot() keeps a picture; neither depends on the walk.
 */
#include "support/WidgetAudit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QWidget>

namespace WidgetAudit {

namespace {

// A pixel of slack for rounding in layouts.
constexpr int slack = 1;

// Falls back to the class name, so a path has no blank part where a widget was given no object
// name.
QString nameOf(const QWidget& widget)
{
    const QString name = widget.objectName();
    return name.isEmpty() ? QString::fromLatin1(widget.metaObject()->className()) : name;
}

// Qt's own widgets other than plain containers draw their parts themselves: their children are theirs.
bool isOpaqueComposite(const QWidget& widget)
{
    const QMetaObject* meta = widget.metaObject();
    // The class name tells Qt's widgets from the application's, so an application class whose name
    // starts with Q would be taken for one of Qt's.
    if (!QByteArray(meta->className()).startsWith('Q'))
        return false;
    // Compares the exact class, not the inheritance: a QComboBox is a QWidget too, but it is not
    // in this list and so counts as a composite.
    return !(meta == &QWidget::staticMetaObject || meta == &QFrame::staticMetaObject ||
             meta == &QScrollArea::staticMetaObject || meta == &QStackedWidget::staticMetaObject ||
             meta == &QGroupBox::staticMetaObject || meta == &QSplitter::staticMetaObject ||
             meta == &QLabel::staticMetaObject);
}

// True for a widget placed directly in a scroll area's viewport. The comparison with viewport()
// rules out children of the area's other parts.
bool isScrolledContent(const QWidget& widget)
{
    const QWidget* viewport = widget.parentWidget();
    return viewport && qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) &&
           qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget())->viewport() == viewport;
}

// A property that was not set reads as an invalid QVariant, which converts to false: widgets are
// checked unless they opt out.
bool flagged(const QWidget& widget, const char* property)
{
    return widget.property(property).toBool();
}

void checkText(const QWidget& widget, const QString& path, QList<Finding>& findings)
{
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty() || flagged(widget, "auditElided"))
            return;
        if (label->wordWrap()) {
            // Asks for the height at the width the label really has. With one pixel of slack, a
            // need of 40 px passes at 39 px of height and is reported at 38.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height() + slack)
                findings.append(
                    {path,
                     QStringLiteral("wrapped text needs %1 px of height, has %2").arg(needed).arg(label->height())});
        } else if (label->sizeHint().width() > label->width() + slack) {
            findings.append({path, QStringLiteral("one-line text needs %1 px, has %2")
                                       .arg(label->sizeHint().width())
                                       .arg(label->width())});
        }
        return;
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (!button->text().isEmpty() && !flagged(widget, "auditElided") &&
            button->sizeHint().width() > button->width() + slack)
            findings.append({path, QStringLiteral("button text needs %1 px, has %2")
                                       .arg(button->sizeHint().width())
                                       .arg(button->width())});
    }
}

void walk(const QWidget& widget, const QString& path, QList<Finding>& findings)
{
    checkText(widget, path, findings);
    // The text was checked before this return, so a push button's caption is still covered. Scroll
    // areas go on although they are Qt's own, because their viewport holds the view's content.
    if (isOpaqueComposite(widget) && !qobject_cast<const QAbstractScrollArea*>(&widget))
        return;

    QList<const QWidget*> children;
    for (const QObject* object : widget.children()) {
        const auto* child = qobject_cast<const QWidget*>(object);
        // Child windows such as dialogs are placed in screen coordinates, so comparing them with
        // this widget's area would mean nothing.
        if (child && !child->isWindow() && child->isVisible())
            children.append(child);
    }
    for (const QWidget* child : children) {
        const QString childPath = path + QLatin1Char('/') + nameOf(*child);
        // A child's geometry is in its parent's coordinates, as rect() is, so the two compare
        // directly.
        if (!isScrolledContent(*child) &&
            !widget.rect().adjusted(-slack, -slack, slack, slack).contains(child->geometry()))
            findings.append({childPath, QStringLiteral("lies outside its parent (%1,%2 %3×%4 in %5×%6)")
                                            .arg(child->x())
                                            .arg(child->y())
                                            .arg(child->width())
                                            .arg(child->height())
                                            .arg(widget.width())
                                            .arg(widget.height())});
        walk(*child, childPath, findings);
    }
    // A scroll area's own parts (viewport, bars) sit side by side by construction.
    if (qobject_cast<const QAbstractScrollArea*>(&widget))
        return;
    for (qsizetype i = 0; i < children.size(); ++i) {
        // Starting after i takes a pair once and does not compare a widget with itself.
        for (qsizetype j = i + 1; j < children.size(); ++j) {
            const QWidget& a = *children[i];
            const QWidget& b = *children[j];
            if (flagged(a, "auditOverlay") || flagged(b, "auditOverlay"))
                continue;
            const QRect overlap = a.geometry().intersected(b.geometry());
            // Both sides must exceed the slack: neighbours sharing a strip of 1×20 px pass, a
            // shared 2×20 px is reported.
            if (overlap.width() > slack && overlap.height() > slack)
                findings.append({path, QStringLiteral("%1 and %2 overlap").arg(nameOf(a), nameOf(b))});
        }
    }
}

} // namespace

// The root has its text checked but not its position, since the walk knows no parent for it.
QList<Finding> audit(const QWidget& root)
{
    QList<Finding> findings;
    walk(root, nameOf(root), findings);
    return findings;
}

QString describe(const QList<Finding>& findings)
{
    QStringList lines;
    for (const Finding& finding : findings)
        lines.append(finding.widget + QStringLiteral(": ") + finding.problem);
    return lines.join(QLatin1Char('\n'));
}

QString saveScreenshot(QWidget& root, const QString& name)
{
    const QDir folder(QStringLiteral(ZV_SCREENSHOT_DIR));
    // Creates the folder itself, with its parents, and also succeeds when it already exists.
    if (!folder.mkpath(QStringLiteral(".")))
        return {};
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    return root.grab().save(path) ? path : QString();
}

} // namespace WidgetAudit
