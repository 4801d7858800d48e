#pragma once

#include <QMimeData>
#include <QPointer>

#include <functional>

// Clipboard data that says when it is asked for: on X11 Qt serves another application's request for
// our clipboard through retrieveData(), so a paste in another window shows here. The data stays on the
// clipboard after whoever put it there is gone (a clipboard manager reads it as the application quits):
// it says so only while `watcher` lives. Main thread.
class FetchTrackingMimeData : public QMimeData
{
public:
    FetchTrackingMimeData(QObject* watcher, std::function<void()> fetched)
        : m_watcher(watcher), m_fetched(std::move(fetched))
    {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    QPointer<QObject> m_watcher;
    std::function<void()> m_fetched;
};
