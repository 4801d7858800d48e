/*
 * Gives the application tests printable values, ready-made domain objects and access to the files
 * the application stores. The PrintTo overloads turn settings, window targets and recording states
 * into readable text when a comparison fails. The SupportFiles functions build their paths in one
 * place, so a test can write a file before the application starts and read it back afterwards. The
 * functions are inline because more than one test source includes them.
 */
#pragma once

#include "app/Fakes.h"
#include "support/FakeDesktopKeyboard.h"
#include "support/ManualClock.h"

#include "api/core/APIClient.h"
#include "domain/account/ClientCredentials.h"
#include "domain/audio/AudioInputDevice.h"
#include "domain/desktop/ChatWindowTarget.h"
#include "domain/settings/AppSettings.h"
#include "domain/recognition/RecordingState.h"
#include "platform/storage/AppDirectories.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>
#include <ostream>

// GoogleTest finds PrintTo through the argument's type, so the overload has to stay in the
// namespace of AppSettings. Compact JSON keeps the printed settings on one line.
inline void PrintTo(const AppSettings& settings, std::ostream* os)
{
    *os << QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

inline const char* kindName(RecordingState::Kind kind)
{
    // There is no default branch, so a compiler that checks enum switches can warn when a new kind
    // is not handled.
    switch (kind) {
    case RecordingState::Kind::success:
        return "success";
    case RecordingState::Kind::failure:
        return "failure";
    case RecordingState::Kind::idle:
        return "idle";
    case RecordingState::Kind::requestingPermission:
        return "requestingPermission";
    case RecordingState::Kind::recording:
        return "recording";
    case RecordingState::Kind::recognizing:
        return "recognizing";
    case RecordingState::Kind::generatingReply:
        return "generatingReply";
    case RecordingState::Kind::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the listed kinds; it keeps the function from ending without
    // a return.
    return "?";
}

inline void PrintTo(const ChatWindowTarget& target, std::ostream* os)
{
    *os << "ChatWindowTarget(" << target.processID << ", " << target.windowID << ", "
        << target.applicationName.toStdString() << ", \"" << target.windowTitle.toStdString() << "\")";
}

inline void PrintTo(const RecordingState& state, std::ostream* os)
{
    *os << kindName(state.kind());
    // States without text print as the bare kind, such as idle, and the others as kind("text").
    if (!state.text().isEmpty())
        *os << "(\"" << state.text().toStdString() << "\")";
}

// One value of every recording state, in declaration order.
inline QList<RecordingState> everyRecordingState()
{
    // The list is kept by hand: a newly added state is not covered until it gets an entry here.
    return {RecordingState::success(QStringLiteral("你好")),
            RecordingState::failure(QStringLiteral("录音未生成可用音频。")),
            RecordingState::idle(),
            RecordingState::requestingPermission(),
            RecordingState::recording(),
            RecordingState::recognizing(),
            RecordingState::generatingReply(),
            RecordingState::cancelled()};
}

// A listed input device named after its persistent identifier.
inline AudioInputDevice inputDevice(quint32 id, const QString& uid, bool isDefault = false)
{
    AudioInputDevice device;
    device.id = id;
    device.name = uid;
    device.isDefault = isDefault;
    device.uid = uid;
    return device;
}

// Files of the application-support folder (each test has its own).
namespace SupportFiles {

inline QString path(const QString& file)
{
    // QDir::filePath returns an absolute name unchanged, so pass names relative to the folder.
    return QDir(AppDirectories::applicationSupport()).filePath(file);
}

inline void write(const QString& file, const QByteArray& bytes)
{
    // Opening a QFile doesn't create missing folders, so the folder is made first; mkpath also
    // succeeds when it already exists.
    QDir().mkpath(AppDirectories::applicationSupport());
    QFile out(path(file));
    // WriteOnly empties an existing file, so the bytes replace its old content. A failed open or a
    // short write ends the whole test program, since later checks would run on wrong data.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write test file %s", qPrintable(path(file)));
}

inline bool exists(const QString& file)
{
    return QFileInfo::exists(path(file));
}

// The file's bytes; a null array when it can't be read.
inline QByteArray read(const QString& file)
{
    QFile in(path(file));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

inline QJsonValue readJson(const QString& file)
{
    const QJsonDocument document = QJsonDocument::fromJson(read(file));
    // A missing or unreadable file, or bytes that are not JSON, give an empty object here, not a
    // JSON null. Use exists() where the difference matters.
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

inline AppSettings readSettings()
{
    // Without a settings file this decodes an empty object, as readJson returns one.
    return AppSettings::fromJson(readJson(QStringLiteral("settings.json")));
}

} // namespace SupportFiles

// A session as the keyring keeps it: user "u-42", tokens "access-1" and "refresh-1".
inline QByteArray storedCredentials(const QDateTime& accessExpiry, const QDateTime& refreshExpiry)
{
    // Only the two expiry dates vary. They decide whether a test starts with a valid session, one
    // that can be renewed or one that has run out.
    ClientCredentials credentials;
    credentials.accessToken = QStringLiteral("access-1");
    credentials.refreshToken = QStringLiteral("refresh-1");
    credentials.accessTokenExpiresAt = accessExpiry;
    credentials.refreshTokenExpiresAt = refreshExpiry;
    credentials.user = ClientUser{42, QStringLiteral("u-42"), QStringLiteral("active"), QStringLiteral("小明"), {}};
    return QJsonDocument(credentials.toJson()).toJson(QJsonDocument::Compact);
}
