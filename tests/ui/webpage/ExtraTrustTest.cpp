/*
 * Checks which certificate chains trustedByExtraAuthorities accepts: the chain has to lead to a
 * given authority, and its certificate has to name the host asked for.
 */
#include "ui/webpage/ExtraTrust.h"

#include "support/TestCertificates.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtraTrust, AcceptsOnlyAChainToTheGivenAuthorityNamingTheHost)
{
    const TestCertificates& certificates = TestCertificates::get();
    ASSERT_TRUE(certificates.isValid()) << certificates.error.toStdString();
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certificates.certPem);
    const QList<QSslCertificate> authority = QSslCertificate::fromPath(certificates.caPem);
    ASSERT_EQ(chain.size(), 1);
    // With one certificate in each file, the chain holds the server's certificate alone, and its
    // issuer can come from the third argument only.
    ASSERT_EQ(authority.size(), 1);

    EXPECT_TRUE(trustedByExtraAuthorities(chain, QStringLiteral("open.wx.test"), authority));
    EXPECT_TRUE(trustedByExtraAuthorities(chain, QStringLiteral("127.0.0.1"), authority));
    EXPECT_FALSE(trustedByExtraAuthorities(chain, QStringLiteral("example.test"), authority));
    EXPECT_FALSE(trustedByExtraAuthorities(chain, QStringLiteral("127.0.0.2"), authority));
    EXPECT_FALSE(trustedByExtraAuthorities(chain, QStringLiteral("open.wx.test"), {}));
    // The server's own certificate is no authority.
    EXPECT_FALSE(trustedByExtraAuthorities(chain, QStringLiteral("open.wx.test"), chain));
    EXPECT_FALSE(trustedByExtraAuthorities({}, QStringLiteral("open.wx.test"), authority));
}

} // namespace
