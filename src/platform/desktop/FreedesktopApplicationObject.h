#pragma once

#include <QObject>
#include <QVariantMap>

// The object a desktop calls to activate a running application (org.freedesktop.Application, at the
// path derived from its name on the session bus): a later start of ours, or a launcher. Only Activate
// is answered; the application opens no files and has no actions. Main thread.
class FreedesktopApplicationObject : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(FreedesktopApplicationObject)
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    using QObject::QObject;

    // "/org/example/App" for "org.example.App": the path of the desktop's convention.
    static QString pathFor(const QString& busName);

public Q_SLOTS:
    // The bus method; its platform data (a startup notification's identifier) is not used.
    void Activate(const QVariantMap& platformData);

Q_SIGNALS:
    void activated();
};
