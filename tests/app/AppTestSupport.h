#pragma once

#include "app/Fakes.h"
#include "support/FakeDesktopKeyboard.h"
#include "support/ManualClock.h"

#include "api/core/APIClient.h"
#include "app/store/AppEnvironment.h"
#include "app/store/AppStore.h"
#include "domain/account/ClientCredentials.h"
#include "domain/audio/AudioInputDevice.h"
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

inline void PrintTo(const AppSettings& settings, std::ostream* os)
{
    *os << QJsonDocument(settings.toJson()).toJson(QJsonDocument::Compact).toStdString();
}

inline const char* kindName(RecordingState::Kind kind)
{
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
    return "?";
}

inline void PrintTo(const RecordingState& state, std::ostream* os)
{
    *os << kindName(state.kind());
    if (!state.text().isEmpty())
        *os << "(\"" << state.text().toStdString() << "\")";
}

// One value of every recording state, in declaration order.
inline QList<RecordingState> everyRecordingState()
{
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
    return QDir(AppDirectories::applicationSupport()).filePath(file);
}

inline void write(const QString& file, const QByteArray& bytes)
{
    QDir().mkpath(AppDirectories::applicationSupport());
    QFile out(path(file));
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
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

inline AppSettings readSettings()
{
    return AppSettings::fromJson(readJson(QStringLiteral("settings.json")));
}

} // namespace SupportFiles

// A session as the keyring keeps it: user "u-42", tokens "access-1" and "refresh-1".
inline QByteArray storedCredentials(const QDateTime& accessExpiry, const QDateTime& refreshExpiry)
{
    ClientCredentials credentials;
    credentials.accessToken = QStringLiteral("access-1");
    credentials.refreshToken = QStringLiteral("refresh-1");
    credentials.accessTokenExpiresAt = accessExpiry;
    credentials.refreshTokenExpiresAt = refreshExpiry;
    credentials.user = ClientUser{42, QStringLiteral("u-42"), QStringLiteral("active"), QStringLiteral("小明"), {}};
    return QJsonDocument(credentials.toJson()).toJson(QJsonDocument::Compact);
}

// A service configuration that reaches nothing: a stray request is refused at once.
inline APIClient::Configuration offlineService()
{
    return AppEnvironment().service;
}

// An AppStore over recording fakes and a manual clock, whose service client reaches nothing unless
// the test gives it a service. Script the fakes, then start() the store; the fakes stay reachable
// through the harness for the store's whole life.
class StoreHarness
{
public:
    StoreHarness()
        : m_ownedProbe(std::make_unique<FakePermissionProbe>()), m_ownedOpener(std::make_unique<FakeUrlOpener>()),
          m_ownedAudio(std::make_unique<FakeAudioBackend>()),
          m_ownedMicrophone(std::make_unique<FakeMicrophoneAuthorization>()),
          m_ownedKeyboard(std::make_unique<FakeDesktopKeyboard>()),
          m_ownedFront(std::make_unique<FakeFrontApplication>()),
          m_ownedOverlay(std::make_unique<FakeOverlayPresenter>()), m_probe(m_ownedProbe.get()),
          m_opener(m_ownedOpener.get()), m_audio(m_ownedAudio.get()), m_microphone(m_ownedMicrophone.get()),
          m_keyboard(m_ownedKeyboard.get()), m_front(m_ownedFront.get()), m_overlay(m_ownedOverlay.get())
    {}

    FakePermissionProbe& probe() { return *m_probe; }
    FakeUrlOpener& opener() { return *m_opener; }
    FakeAudioBackend& audio() { return *m_audio; }
    FakeMicrophoneAuthorization& microphone() { return *m_microphone; }
    FakeDesktopKeyboard& keyboard() { return *m_keyboard; }
    FakeFrontApplication& front() { return *m_front; }
    FakeOverlayPresenter& overlay() { return *m_overlay; }
    ManualClock& clock() { return m_clock; }
    // What the store's credential helper does; by default it finds no stored session.
    void setCredentialHelper(AccountSessionController::CredentialHelper helper)
    {
        m_credentialHelper = std::move(helper);
    }
    // Where the store's service client goes; by default nowhere.
    void setService(const APIClient::Configuration& service) { m_service = service; }

    AppStore& start()
    {
        // By name, so facilities added later keep their defaults.
        AppEnvironment environment;
        environment.permissions = std::move(m_ownedProbe);
        environment.urlOpener = std::move(m_ownedOpener);
        environment.audioBackend = std::move(m_ownedAudio);
        environment.microphoneAuthorization = std::move(m_ownedMicrophone);
        environment.keyboard = std::move(m_ownedKeyboard);
        environment.frontApplication = std::move(m_ownedFront);
        environment.overlay = std::move(m_ownedOverlay);
        environment.credentialHelper = m_credentialHelper;
        if (m_service)
            environment.service = *m_service;
        environment.clock = &m_clock;
        m_store = std::make_unique<AppStore>(std::move(environment));
        return *m_store;
    }
    AppStore& store() { return *m_store; }

private:
    ManualClock m_clock;
    std::unique_ptr<FakePermissionProbe> m_ownedProbe;
    std::unique_ptr<FakeUrlOpener> m_ownedOpener;
    std::unique_ptr<FakeAudioBackend> m_ownedAudio;
    std::unique_ptr<FakeMicrophoneAuthorization> m_ownedMicrophone;
    std::unique_ptr<FakeDesktopKeyboard> m_ownedKeyboard;
    std::unique_ptr<FakeFrontApplication> m_ownedFront;
    std::unique_ptr<FakeOverlayPresenter> m_ownedOverlay;
    FakePermissionProbe* m_probe;
    FakeUrlOpener* m_opener;
    FakeAudioBackend* m_audio;
    FakeMicrophoneAuthorization* m_microphone;
    FakeDesktopKeyboard* m_keyboard;
    FakeFrontApplication* m_front;
    FakeOverlayPresenter* m_overlay;
    AccountSessionController::CredentialHelper m_credentialHelper = [](const QString&, const QString&,
                                                                       const QByteArray&) { return QByteArray(); };
    std::optional<APIClient::Configuration> m_service;
    std::unique_ptr<AppStore> m_store;
};
