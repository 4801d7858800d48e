#pragma once

#include "api/core/APIClient.h"
#include "app/account/AccountSessionController.h"
#include "app/dictation/RecordingOverlayPresenter.h"
#include "app/library/SystemContentRepository.h"
#include "platform/audio/AudioCaptureBackend.h"
#include "platform/audio/MicrophoneAuthorization.h"
#include "platform/desktop/ApplicationActivation.h"
#include "platform/desktop/DesktopWindowList.h"
#include "platform/desktop/FrontApplicationProbe.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/desktop/ProgramLauncher.h"
#include "platform/desktop/UrlOpener.h"
#include "platform/library/AccountLibraryCache.h"
#include "platform/keyboard/DesktopKeyboard.h"

#include <QUrl>

#include <functional>
#include <memory>

class Clock;

// Everything the application works through that is not its own logic: the desktop's facilities,
// where the service is, and the clock. The composition root fills it with the Linux implementations;
// tests with fakes. A facility left empty is absent (no keyboard: no hotkey; no overlay: nothing
// shown over other applications); the permission probe and the URL opener are required.
struct AppEnvironment
{
    AppEnvironment();

    std::unique_ptr<PermissionProbe> permissions;
    std::unique_ptr<UrlOpener> urlOpener;
    // The desktop's own programs (its sound settings); empty: none is found.
    std::unique_ptr<ProgramLauncher> programs;
    std::unique_ptr<AudioCaptureBackend> audioBackend;
    // Empty: always granted.
    std::unique_ptr<MicrophoneAuthorization> microphoneAuthorization;
    // One object listens and pastes: it tells the paste it sent from the user's keys.
    std::unique_ptr<DesktopKeyboard> keyboard;
    std::unique_ptr<FrontApplicationProbe> frontApplication;
    // The windows the chat capture reads; empty: there is never a chat window.
    std::unique_ptr<DesktopWindowList> desktopWindows;
    // The text injector's: the clipboard it pastes from and how it brings the target forward.
    std::unique_ptr<Pasteboard> pasteboard;
    std::unique_ptr<ApplicationActivation> applicationActivation;
    std::unique_ptr<RecordingOverlayPresenter> overlay;
    // Empty: there is no stored session.
    AccountSessionController::CredentialHelper credentialHelper;
    // Gives the account library's key; the library-key helper by default.
    AccountLibraryCache::KeyProvider libraryKeyProvider = AccountLibraryCache::defaultKeyProvider;
    // By default a loopback address nothing listens on: a stray request is refused at once and no
    // name is ever looked up.
    APIClient::Configuration service;
    // How the system content is asked for; by default its own transport on `service`.
    SystemContentRepository::Fetch systemContentFetch;
    // Where the application is installed (the parent of its bin/), the folder an update replaces; empty: an
    // install that cannot update itself.
    QUrl installRoot;
    // Runs each save of the vocabulary's files; empty: on a thread of their own, one at a time in the order asked.
    std::function<void(std::function<void()> write)> vocabularyWrites;
    // Asks the application to quit by its normal path; empty: nothing happens.
    std::function<void()> terminate;
    // A build for local acceptance takes part in no online update.
    bool localAcceptanceBuild;
    // The product web site's address, as the build names it (empty: none).
    QString productWebsite;
    Clock* clock;
};
