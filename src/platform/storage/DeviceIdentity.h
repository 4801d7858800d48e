#pragma once

#include <QString>
#include <QtGlobal>

// The per-installation device identifier kept in "device-id.dat" in the application-support
// folder. The shared instance is created once, also when first used from several threads at
// once; its value never changes afterwards and may be read from any thread.
class DeviceIdentity
{
public:
    static DeviceIdentity& shared();

    const QString& value() const { return m_value; }

    // The identifier rule, run once by shared(): the stored identifier when the file holds a valid
    // one (then the file is left alone), otherwise a newly generated one that is written to the
    // file. Folder and write failures are ignored: the identifier is still valid for this run.
    static QString loadOrCreate();

private:
    explicit DeviceIdentity(QString value);
    Q_DISABLE_COPY_MOVE(DeviceIdentity)

    const QString m_value;
};
