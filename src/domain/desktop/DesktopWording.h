#pragma once

#include <QList>
#include <QString>

// The application's own texts name the Mac: its keys, its system, its settings and its menu bar. A user of this
// desktop reads this desktop's names in their place; every other word stays. Applied to the application's own
// texts only: never to outside text, and never to what goes to the service, which still names the Mac.
namespace DesktopWording {

struct Term
{
    QString mac;
    QString here;
};

// In the order they are applied: a longer term before any shorter one it holds.
const QList<Term>& terms();

// `text` with every Mac term replaced by this desktop's.
QString shown(QString text);

} // namespace DesktopWording
