#pragma once

#include <QString>

// A throw-away certificate authority and a server certificate for 127.0.0.1, localhost and the test QR-login
// host names (*.wx.test, which the embedded web page maps to 127.0.0.1), made with the openssl command once
// per test process in a temporary folder that lives until the process ends.
struct TestCertificates
{
    QString caPem;
    QString certPem;
    QString keyPem;
    // Why the certificates could not be made; empty when they were.
    QString error;

    bool isValid() const { return error.isEmpty(); }

    static const TestCertificates& get();
};
