#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The stand-in's WeChat QR-login pages, small enough to read in a test failure.
namespace QrLoginPage {

// The QR page of the sign-in session `state` (taken from the page's query, so escaped wherever it appears):
// the elements the client's style script restyles; links that approve (id "approve", and the QR code itself,
// id "scan", standing for a scan; both to `callback` with "code" and "state"), leave for a foreign site
// (id "foreign") and use a non-web scheme (id "scheme");
// and goForeign(), a script navigation to a foreign site a test can start. With `scansItself`, the page follows
// its approve link by itself once shown, as if the user had scanned the code: for pages a test cannot reach into.
QByteArray page(const QUrl& callback, const QString& state, bool scansItself = false);

// A page that only says `text`.
QByteArray notice(const QString& text);

} // namespace QrLoginPage
