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
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    bool finished = false;
};

// Sends one request with a fresh manager (a reused TLS connection would hide a TLS failure) and waits.
inline Exchange exchange(const QUrl& url, const QByteArray& method = "GET", const QByteArray& body = {},
                         const QList<QPair<QByteArray, QByteArray>>& headers = {},
                         const QSslConfiguration& ssl = StandinFixture::trustingSsl())
{
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    request.setSslConfiguration(ssl);
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    Exchange result;
    waitUntil([&] { return reply->isFinished(); }, 10000);
    result.finished = reply->isFinished();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.errorString = reply->errorString();
    return result;
}
