#pragma once

#include "support/StandinFixture.h"
#include "support/TestSupport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

// A finished (or abandoned) HTTP exchange with the stand-in.
struct Exchange
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool finished = false;
};

// Sends one request with a fresh manager (a reused TLS connection would hide a TLS failure) and waits.
inline Exchange send(const QNetworkRequest& request, const QByteArray& method = "GET", const QByteArray& body = {})
{
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    Exchange result;
    waitUntil([&] { return reply->isFinished(); }, 10000);
    result.finished = reply->isFinished();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    result.body = reply->readAll();
    result.error = reply->error();
    result.errorString = reply->errorString();
    return result;
}

inline Exchange exchange(const QUrl& url, const QByteArray& method = "GET", const QByteArray& body = {},
                         const QList<QPair<QByteArray, QByteArray>>& headers = {},
                         const QSslConfiguration& ssl = StandinFixture::trustingSsl())
{
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    return send(request, method, body);
}

// A GET of `url` sent to 127.0.0.1 as a client that maps its host there sends it (as the embedded web page
// does for the test host names): the certificate is checked against that host, and the Host header names it.
inline Exchange exchangeMapped(const QUrl& url)
{
    QUrl local = url;
    local.setHost(QStringLiteral("127.0.0.1"));
    QNetworkRequest request(local);
    request.setSslConfiguration(StandinFixture::trustingSsl());
    request.setPeerVerifyName(url.host());
    request.setRawHeader("Host", url.authority(QUrl::FullyEncoded).toUtf8());
    return send(request);
}
