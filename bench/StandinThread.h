#pragma once

// The stand-in service made, serving and gone on a thread of its own, so that its work is not counted as the main
// thread's. `setUp` runs on that thread once it listens over TLS with the test certificates, before it serves.

#include "StandinServer.h"
#include "support/TestCertificates.h"

#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QUrl>

#include <functional>
#include <memory>

class StandinThread
{
public:
    explicit StandinThread(const std::function<void(StandinServer&)>& setUp)
    {
        const TestCertificates& certificates = TestCertificates::get();
        if (!certificates.isValid()) {
            m_error = QStringLiteral("no test certificates: ") + certificates.error;
            return;
        }
        QSemaphore listening;
        m_thread.reset(QThread::create([&] {
            StandinServer server;
            if (server.listenTls(certificates.certPem, certificates.keyPem)) {
                setUp(server);
                m_base = server.baseUrl();
            } else {
                m_error = server.errorString();
            }
            listening.release();
            if (m_error.isEmpty())
                QEventLoop().exec();
        }));
        m_thread->start();
        listening.acquire();
    }
    ~StandinThread()
    {
        if (m_thread) {
            m_thread->quit();
            m_thread->wait();
        }
    }
    Q_DISABLE_COPY_MOVE(StandinThread)

    // Why it does not serve; empty when it does.
    const QString& error() const { return m_error; }
    // "https://127.0.0.1:<port>/"
    const QUrl& baseUrl() const { return m_base; }

private:
    std::unique_ptr<QThread> m_thread;
    QUrl m_base;
    QString m_error;
};
