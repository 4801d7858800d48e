#pragma once

#include <QUrl>

// The streaming recognition socket's address: the service's base URL with the scheme "wss", the
// path "api/client/asr/stream" appended and the single query item lightFormatting=true|false.
QUrl realtimeSpeechUrl(const QUrl& baseUrl, bool enableSemanticSmoothing);
