/*
 * Gathers log messages of one category by replacing Qt's global message handler, and puts the
 * previous handler back on destruction.
 */
#pragma once

#include <QByteArrayView>
#include <QLoggingCategory>
#include <QStringList>

// Collects the stand-in's request log lines while it lives. One at a time.
class StandinLogCapture
{
public:
    StandinLogCapture() : m_previous(qInstallMessageHandler(collect)) { lines().clear(); }
    ~StandinLogCapture() { qInstallMessageHandler(m_previous); }
    StandinLogCapture(const StandinLogCapture&) = delete;
    StandinLogCapture& operator=(const StandinLogCapture&) = delete;

    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }

private:
    // Static because Qt takes a plain function pointer, hence the static list too. Messages of
    // other categories are dropped meanwhile, not passed on.
    static void collect(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (QByteArrayView(context.category) == "zovevide.standin")
            lines().append(message);
    }

    QtMessageHandler m_previous;
};
