/*
 * Uploads a recorded WAV file in one multipart request and turns the reply into a transcript.
 * recognize() reads the file and builds the body once, then sends it in a loop. transcript()
 * either returns text or throws, and isTransientRecognitionFailure() decides whether that
 * exception leads to another attempt after a growing wait or goes to the caller. Cancellation is
 * checked around each send and wait, and it takes precedence over whatever error an attempt
 * produced.
 */
#include "api/recognition/RecognitionEndpoints.h"

#include "api/core/APIError.h"
#include "api/core/APITransport.h"
#include "api/core/TransportError.h"
#include "domain/core/Clock.h"
#include "domain/core/DecodingError.h"
#include "domain/core/JsonDecode.h"
#include "platform/storage/StorageError.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

using namespace std::chrono_literals;

namespace {

constexpr auto recognitionTimeout = 45s;
constexpr int maximumAttempts = 3;
// The wait before attempt n + 1 is n times this.
constexpr auto retryStep = 250ms;
// The service reads no more common words or correction rules than this.
constexpr qsizetype listLimit = 200;

const QString noTextMessage = QStringLiteral("语音识别未返回文字。");

// The service's answer to an upload.
struct ASRResponse
{
    bool succeeded = false;
    std::optional<QString> text;
    std::optional<QString> errorMessage;

    static ASRResponse fromJson(const QByteArray& body)
    {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError)
            throw DecodingError(u"the reply is not valid JSON: " + error.errorString());
        // object() on an array document would give an empty object and hide the wrong type, so an
        // array is passed on as what it is.
        const QJsonObject o =
            JsonDecode::object(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
        ASRResponse response;
        response.succeeded = JsonDecode::requiredBool(o, u"succeeded");
        response.text = JsonDecode::optionalString(o, u"text");
        response.errorMessage = JsonDecode::optionalString(o, u"errorMessage");
        return response;
    }
};

[[noreturn]] void throwCancelled()
{
    throw TransportError(TransportError::Kind::cancelled);
}

using Request = APITransport::Request;
using Reply = APITransport::Reply;

QByteArray compactJson(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// Each part is a delimiter line, its headers, an empty line and the value. The boundary must be
// the one named in the request's Content-Type header, or the parts cannot be told apart.
QByteArray multipartBody(const QByteArray& boundary, const QByteArray& wav, const QStringList& commonWords,
                         const QList<CorrectionEntry>& corrections, bool lightFormatting)
{
    const QByteArray crlf = "\r\n";
    const QByteArray delimiter = "--" + boundary;

    QJsonArray words;
    // QList::first(n) requires n to be within the list's size, hence the minimum: 30 words give
    // 30, 500 give 200.
    for (const QString& word : commonWords.first(std::min(commonWords.size(), listLimit)))
        words.append(word);
    QJsonArray rules;
    for (const CorrectionEntry& rule : corrections.first(std::min(corrections.size(), listLimit)))
        rules.append(
            QJsonObject{{QStringLiteral("heard"), rule.heard}, {QStringLiteral("shouldBe"), rule.replacement}});

    QByteArray body;
    // Room for the audio plus some for the headers and small fields. Long lists may exceed it, and
    // the array then grows by itself.
    body.reserve(wav.size() + 1024);
    body += delimiter + crlf;
    body += "Content-Disposition: form-data; name=\"file\"; filename=\"recording.wav\"" + crlf;
    body += "Content-Type: audio/wav" + crlf + crlf;
    body += wav;
    // The line break before a delimiter belongs to the delimiter, not to the part, so the audio
    // arrives without extra bytes.
    body += crlf + delimiter + crlf;
    body += "Content-Disposition: form-data; name=\"commonWords\"" + crlf + crlf;
    body += compactJson(words);
    body += crlf + delimiter + crlf;
    body += "Content-Disposition: form-data; name=\"corrections\"" + crlf + crlf;
    body += compactJson(rules);
    body += crlf + delimiter + crlf;
    body += "Content-Disposition: form-data; name=\"lightFormatting\"" + crlf + crlf;
    body += lightFormatting ? "true" : "false";
    // The two trailing dashes mark the end of the whole body; without them a parser would expect
    // another part.
    body += crlf + delimiter + "--" + crlf;
    return body;
}

// The transcript of one exchange, or why there is none.
QString transcript(const Reply& reply)
{
    if (!reply.status)
        throw APIError::invalidResponse();
    const int status = *reply.status;
    // The status travels in the error because isTransientRecognitionFailure() reads it to decide
    // on a retry.
    if (status < 200 || status > 299)
        throw APIError::server(status, RecognitionEndpoints::asrMessage(status, reply.body));
    const ASRResponse response = ASRResponse::fromJson(reply.body);
    // The success flag alone is not enough. A missing text, or one of only white space, falls
    // through to the error below, with the service's message if it gave one.
    if (response.succeeded && response.text) {
        const QString text = response.text->trimmed();
        if (!text.isEmpty())
            return text;
    }
    throw APIError::invalidData(response.errorMessage.value_or(noTextMessage));
}

} // namespace

QCoro::Task<QString> RecognitionEndpoints::recognize(QString wavPath, QStringList commonWords,
                                                     QList<CorrectionEntry> corrections, bool enableSemanticSmoothing,
                                                     CancellationToken cancellation)
{
    // A random UUID makes a clash with bytes of the audio practically impossible. The 9-character
    // prefix and 36 UUID characters make 45, within the 70 that multipart allows.
    const QByteArray boundary = "Zovevide-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    Request request = m_transport.baseRequest(QStringLiteral("api/client/asr"), "POST", true);
    request.timeout = recognitionTimeout;
    request.network.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);

    QFile file(wavPath);
    if (!file.open(QIODevice::ReadOnly))
        throw StorageError(QStringLiteral("无法读取录音文件"), wavPath, file.errorString());
    const QByteArray wav = file.readAll();
    // readAll() cannot report an error itself: it may return partial or empty data, so the file's
    // error state has to be checked before the upload.
    if (file.error() != QFileDevice::NoError)
        throw StorageError(QStringLiteral("无法读取录音文件"), wavPath, file.errorString());
    file.close();
    request.body = multipartBody(boundary, wav, commonWords, corrections, enableSemanticSmoothing);

    // Has no end condition: the loop is left by returning the transcript or by throwing.
    for (int attempt = 1;; ++attempt) {
        if (cancellation.isCancelled())
            throwCancelled();
        // C++ forbids co_await inside a catch handler, so the exception is stored here and the
        // retry wait happens after the handler.
        std::exception_ptr failure;
        try {
            const Reply reply = co_await m_transport.send(request, APITransport::Session::direct, cancellation);
            if (cancellation.isCancelled())
                throwCancelled();
            co_return transcript(reply);
        } catch (...) {
            failure = std::current_exception();
        }
        // Whatever went wrong, a cancelled call ends as cancelled.
        if (cancellation.isCancelled())
            throwCancelled();
        // The last attempt's own error reaches the caller, not a general one about exhausted
        // retries.
        if (attempt >= maximumAttempts || !isTransientRecognitionFailure(failure))
            std::rethrow_exception(failure);
        // Waits 250 ms after the first attempt and 500 ms after the second; the third either
        // succeeds or throws above. A false result means the wait was cut short.
        if (!co_await sleepFor(m_transport.clock(), attempt * retryStep, cancellation))
            throwCancelled();
    }
}

bool RecognitionEndpoints::isTransientRecognitionFailure(std::exception_ptr failure)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so this check must come first.
    if (!failure)
        return false;
    try {
        // An exception_ptr cannot be inspected directly; rethrowing it lets the handlers below
        // sort it by type.
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        // Other kinds, such as the invalidData of an empty transcript, are final: only an HTTP
        // failure status can justify a retry. 503 gives true, 500 false.
        if (error.kind() != APIError::Kind::server)
            return false;
        const int status = error.status();
        return status == 408 || status == 429 || status == 502 || status == 503 || status == 504;
    } catch (const TransportError& error) {
        using Kind = TransportError::Kind;
        return error.kind() == Kind::timedOut || error.kind() == Kind::connectionLost ||
               error.kind() == Kind::connectionRefused;
    } catch (...) {
    }
    // Reached for every other exception type, such as a DecodingError from a malformed reply.
    return false;
}

QString RecognitionEndpoints::asrMessage(int status, const QByteArray& data)
{
    // A message found in the reply body wins over the fixed texts below, whatever the status.
    const QString message = APITransport::apiMessage(data);
    if (!message.isEmpty())
        return message;
    if (status == 403)
        return QStringLiteral("在线语音服务拒绝了当前账号或设备，请检查账号权限。");
    if (status == 401)
        return QStringLiteral("在线语音请求被服务端拒绝（HTTP 401）。");
    return u"在线语音请求失败（HTTP " + QString::number(status) + u"）。";
}
