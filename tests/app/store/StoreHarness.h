#pragma once

#include "app/AppTestSupport.h"

#include "app/store/AppEnvironment.h"
#include "app/store/AppStore.h"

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
          m_ownedOverlay(std::make_unique<FakeOverlayPresenter>()),
          m_ownedWindows(std::make_unique<FakeDesktopWindowList>()),
          m_ownedPrograms(std::make_unique<FakeProgramLauncher>()), m_probe(m_ownedProbe.get()),
          m_opener(m_ownedOpener.get()), m_audio(m_ownedAudio.get()), m_microphone(m_ownedMicrophone.get()),
          m_keyboard(m_ownedKeyboard.get()), m_front(m_ownedFront.get()), m_overlay(m_ownedOverlay.get()),
          m_windows(m_ownedWindows.get()), m_programs(m_ownedPrograms.get())
    {}

    FakePermissionProbe& probe() { return *m_probe; }
    FakeUrlOpener& opener() { return *m_opener; }
    FakeAudioBackend& audio() { return *m_audio; }
    FakeMicrophoneAuthorization& microphone() { return *m_microphone; }
    FakeDesktopKeyboard& keyboard() { return *m_keyboard; }
    FakeFrontApplication& front() { return *m_front; }
    FakeOverlayPresenter& overlay() { return *m_overlay; }
    FakeDesktopWindowList& windows() { return *m_windows; }
    FakeProgramLauncher& programs() { return *m_programs; }
    ManualClock& clock() { return m_clock; }
    // What the store's credential helper does; by default it finds no stored session.
    void setCredentialHelper(AccountSessionController::CredentialHelper helper)
    {
        m_credentialHelper = std::move(helper);
    }
    // An audio system that captures, in place of one that lists devices only (audio() is then unused).
    void setAudioBackend(std::unique_ptr<AudioCaptureBackend> backend) { m_capturingAudio = std::move(backend); }
    // Where the store's service client goes; by default nowhere.
    void setService(const APIClient::Configuration& service) { m_service = service; }
    // The library key: a fixed one unless a test gives its own; the keyring helper never runs.
    void setLibraryKeyProvider(AccountLibraryCache::KeyProvider provider)
    {
        m_libraryKeyProvider = std::move(provider);
    }

    // A build for local acceptance; by default the build's own setting.
    void setLocalAcceptanceBuild(bool local) { m_localAcceptanceBuild = local; }
    // The product web site's address; by default none.
    void setProductWebsite(const QString& address) { m_productWebsite = address; }

    AppStore& start()
    {
        // By name, so facilities added later keep their defaults.
        AppEnvironment environment;
        environment.permissions = std::move(m_ownedProbe);
        environment.urlOpener = std::move(m_ownedOpener);
        if (m_capturingAudio)
            environment.audioBackend = std::move(m_capturingAudio);
        else
            environment.audioBackend = std::move(m_ownedAudio);
        environment.microphoneAuthorization = std::move(m_ownedMicrophone);
        environment.keyboard = std::move(m_ownedKeyboard);
        environment.frontApplication = std::move(m_ownedFront);
        environment.overlay = std::move(m_ownedOverlay);
        environment.desktopWindows = std::move(m_ownedWindows);
        environment.programs = std::move(m_ownedPrograms);
        environment.credentialHelper = m_credentialHelper;
        environment.libraryKeyProvider = m_libraryKeyProvider;
        if (m_service)
            environment.service = *m_service;
        environment.clock = &m_clock;
        // On the caller's thread, so that the files are written when an operation returns.
        environment.vocabularyWrites = [](std::function<void()> write) { write(); };
        if (m_localAcceptanceBuild)
            environment.localAcceptanceBuild = *m_localAcceptanceBuild;
        environment.productWebsite = m_productWebsite;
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
    std::unique_ptr<FakeDesktopWindowList> m_ownedWindows;
    std::unique_ptr<FakeProgramLauncher> m_ownedPrograms;
    std::unique_ptr<AudioCaptureBackend> m_capturingAudio;
    FakePermissionProbe* m_probe;
    FakeUrlOpener* m_opener;
    FakeAudioBackend* m_audio;
    FakeMicrophoneAuthorization* m_microphone;
    FakeDesktopKeyboard* m_keyboard;
    FakeFrontApplication* m_front;
    FakeOverlayPresenter* m_overlay;
    FakeDesktopWindowList* m_windows;
    FakeProgramLauncher* m_programs;
    AccountSessionController::CredentialHelper m_credentialHelper = [](const QString&, const QString&,
                                                                       const QByteArray&) { return QByteArray(); };
    std::optional<APIClient::Configuration> m_service;
    AccountLibraryCache::KeyProvider m_libraryKeyProvider = [](bool) { return QByteArray(32, '\x42'); };
    std::optional<bool> m_localAcceptanceBuild;
    QString m_productWebsite;
    std::unique_ptr<AppStore> m_store;
};
