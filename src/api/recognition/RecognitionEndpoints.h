#pragma once

#include "domain/core/Cancellation.h"
#include "domain/library/CorrectionEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

#include <qcoro/qcorotask.h>

class APITransport;

// Batch speech recognition: the whole recording in one multipart upload. Main thread.
class RecognitionEndpoints
{
public:
    explicit RecognitionEndpoints(APITransport& transport) : m_transport(transport) {}
    Q_DISABLE_COPY(RecognitionEndpoints)

    // Uploads the WAV file with the first 200 common words and correction rules; gives the trimmed,
    // never empty transcript. A file that cannot be read fails with StorageError before anything is
    // sent. Transient failures are tried again, at most three attempts in all, after waits on the
    // transport's clock.
    QCoro::Task<QString> recognize(QString wavPath, QStringList commonWords, QList<CorrectionEntry> corrections,
                                   bool enableSemanticSmoothing, CancellationToken cancellation = {});
    // Whether a failed upload attempt is worth another: HTTP 408, 429, 502, 503, 504, a time-out, a
    // lost connection or a refused one.
    static bool isTransientRecognitionFailure(std::exception_ptr failure);
    // The user-facing text of a failed speech request.
    static QString asrMessage(int status, const QByteArray& data);

private:
    APITransport& m_transport;
};
