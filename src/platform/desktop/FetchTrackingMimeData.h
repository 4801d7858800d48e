#pragma once

#include <QMimeData>

#include <functional>

// Clipboard data that says when it is asked for: on X11 Qt serves another application's request for
// our clipboard through retrieveData(), so a paste in another window shows here. Main thread.
class FetchTrackingMimeData : public QMimeData
{
public:
    explicit FetchTrackingMimeData(std::function<void()> fetched) : m_fetched(std::move(fetched)) {}

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::function<void()> m_fetched;
};
