#pragma once

#include <QObject>

// Types a result into the application that was in front when the recording began. Main thread.
class TextInjector : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(TextInjector)
public:
    explicit TextInjector(QObject* parent = nullptr);
};
