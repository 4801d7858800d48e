#pragma once

#include <QList>
#include <QString>

class QWidget;

// Checks a shown widget tree the way a reviewer looks at a screenshot: every visible widget lies inside its
// parent's area, no two visible siblings overlap, a one-line text fits its widget and a wrapped text is shown
// whole. Qt's own composite widgets (combo boxes, spin boxes, scroll bars) are checked as one piece, not
// inside; the widget a scroll area scrolls may be larger than its viewport.
//
// Opt-outs, as dynamic properties set by the view: "auditOverlay" (a layer laid over its siblings on purpose),
// "auditElided" (a one-line text that elides on purpose).
namespace WidgetAudit {

struct Finding
{
    QString widget; // the path of object names or class names from the root
    QString problem;
};

QList<Finding> audit(const QWidget& root);

// The findings as lines, for a test's failure message.
QString describe(const QList<Finding>& findings);

// Saves the widget's picture as <build>/screenshots/<name>.png and returns the path; empty when it could not.
QString saveScreenshot(QWidget& root, const QString& name);

} // namespace WidgetAudit
