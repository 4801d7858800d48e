#pragma once

// A test fixture with the stand-in service running over real TLS in the test process.
//
//   class MyClientTest : public StandinFixture {};
//
//   TEST_F(MyClientTest, RetriesAfter503)
//   {
//       server().script("POST", "api/client/asr", StandinReply::json(503, QJsonObject{}));
//       ... run the client under test: it reads ZOVEVIDE_BASE_URL and ZOVEVIDE_EXTRA_CA_CERTS ...
//       EXPECT_EQ(server().requestsTo("api/client/asr").size(), 2);
//   }
//
// Link the test with zv_standin. One server serves the whole test process, because the client reads
// the two settings once, at its first request: every test starts with the same port and a fresh
// service (no scripts, no records, no tokens, the default transcript; see StandinServer::reset()).
// trustingSsl() gives a plain QNetworkAccessManager or QWebSocket the test CA.

#include "support/TestCertificates.h"
#include "support/TestSupport.h"

#include "StandinServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>

class StandinFixture : public ::testing::Test
{
public:
    // The default TLS settings plus the test CA: what the client gets from ZOVEVIDE_EXTRA_CA_CERTS.
    static QSslConfiguration trustingSsl()
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates() +
                                        QSslCertificate::fromPath(TestCertificates::get().caPem));
        return configuration;
    }

protected:
    void SetUp() override
    {
        const TestCertificates& certificates = TestCertificates::get();
        ASSERT_TRUE(certificates.isValid()) << certificates.error.toStdString();
        static QPointer<StandinServer> shared;
        if (!shared) {
            // Parented to the application, so it goes before the event loop's objects do.
            auto* server = new StandinServer(QCoreApplication::instance());
            ASSERT_TRUE(server->listenTls(certificates.certPem, certificates.keyPem))
                << server->errorString().toStdString();
            shared = server;
            qputenv("ZOVEVIDE_BASE_URL", shared->baseUrl().toString().toUtf8());
            qputenv("ZOVEVIDE_EXTRA_CA_CERTS", QFile::encodeName(certificates.caPem));
        }
        // An earlier test's client may have sent a request just before it was cancelled and gone. Its connections
        // close with it: once the server has read them to their end, what they held is forgotten with the rest.
        waitUntil([] { return !shared->hasOpenConnections(); }, 5000);
        shared->closeConnections();
        shared->reset();
        m_server = shared;
    }

    void TearDown() override
    {
        if (m_server)
            m_server->reset();
    }

    StandinServer& server() { return *m_server; }
    // A credential helper that hands over a session the stand-in issued, as the keyring would: a store given it
    // starts signed in.
    std::function<QByteArray(const QString& command, const QString& account, const QByteArray& input)> storedSession()
    {
        const QByteArray stored = server().issueStoredCredentials();
        return [stored](const QString& command, const QString&, const QByteArray&) {
            return command == QLatin1String("read") ? stored : QByteArray();
        };
    }

private:
    QPointer<StandinServer> m_server;
};
