#pragma once

#include <QObject>

// One AI reply run. Main thread.
class DoverevidSession : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(DoverevidSession)
public:
    explicit DoverevidSession(QObject* parent = nullptr);

    void cancel();
};
