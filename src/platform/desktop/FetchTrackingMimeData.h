#pragma once

#include <QMimeData>

// Clipboard data that notes when it is asked for: on X11 Qt serves another application's request
// for our clipboard through retrieveData(), so a paste in another window shows here. Main thread.
class FetchTrackingMimeData : public QMimeData
{
public:
    bool fetched() const { return m_fetched; }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    mutable bool m_fetched = false;
};
