#include "platform/storage/DeviceIdentity.h"

#include "domain/core/HeaderValue.h"
#include "platform/storage/AppDirectories.h"
#include "platform/storage/JSONStore.h"
#include "platform/storage/StorageError.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUuid>

#include <optional>
#include <utility>

namespace {

const QString kFileName = QStringLiteral("device-id.dat");
const QString kPrefix = QStringLiteral("mac_");
// "mac_" plus at least 16 further characters.
constexpr qsizetype kMinimumLength = 20;
// An identifier is 36 characters; the rest leaves room for white space an editor may have added.
constexpr qint64 kMaximumFileBytes = 4096;

std::optional<QString> decodeUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Characters as the user sees them (grapheme clusters), not UTF-16 code units: "mac_" followed by
// a combining mark does not begin with "mac_", and "é" written as e + U+0301 is one character.
bool isValidIdentifier(const QString& text)
{
    // It goes into a header of every request, so it must be fit for one; and it holds only letters, digits
    // and "_", as every identifier made here does.
    static const QRegularExpression allowed(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9_]+")));
    if (!text.startsWith(kPrefix) || !HeaderValue::isVisibleAscii(text) || !allowed.match(text).hasMatch())
        return false;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(kPrefix.size());
    if (!finder.isAtBoundary())
        return false;
    qsizetype characters = 0;
    finder.toStart();
    while (finder.toNextBoundary() != -1) {
        if (++characters >= kMinimumLength)
            return true;
    }
    return false;
}

QString generateIdentifier()
{
    return kPrefix + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

DeviceIdentity::DeviceIdentity(QString value) : m_value(std::move(value)) {}

DeviceIdentity& DeviceIdentity::shared()
{
    // A function-local static is initialised exactly once, even under concurrent first use.
    static DeviceIdentity instance(loadOrCreate());
    return instance;
}

QString DeviceIdentity::loadOrCreate()
{
    try {
        AppDirectories::prepare();
    } catch (const StorageError&) {
    }

    if (const auto bytes = JSONStore::readFile(kFileName, kMaximumFileBytes)) {
        if (const auto text = decodeUtf8(*bytes)) {
            const QString trimmed = text->trimmed();
            if (isValidIdentifier(trimmed))
                return trimmed;
        }
    }

    const QString identifier = generateIdentifier();
    try {
        JSONStore::writeFile(identifier.toUtf8(), kFileName);
    } catch (const StorageError&) {
        // Still valid for this run; the next launch generates another one.
    }
    return identifier;
}
