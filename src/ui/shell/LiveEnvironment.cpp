#include "ui/shell/LiveEnvironment.h"

#include "domain/core/Clock.h"
#include "platform/audio/PulseAudioCaptureBackend.h"
#include "platform/desktop/DesktopUrlOpener.h"
#include "platform/keychain/KeychainStore.h"
#include "platform/x11/EwmhFrontApplication.h"
#include "platform/x11/X11PermissionProbe.h"
#include "platform/x11/XInputKeyboard.h"
#include "ui/overlay/FloatingRecordingOverlay.h"

AppEnvironment liveEnvironment()
{
    AppEnvironment environment;
    environment.permissions = std::make_unique<X11PermissionProbe>();
    environment.urlOpener = std::make_unique<DesktopUrlOpener>();
    environment.audioBackend = std::make_unique<PulseAudioCaptureBackend>();
    environment.microphoneAuthorization = std::make_unique<GrantedMicrophoneAuthorization>();
    environment.keyboard = std::make_unique<XInputKeyboard>();
    environment.frontApplication = std::make_unique<EwmhFrontApplication>();
    environment.overlay = std::make_unique<FloatingRecordingOverlay>(Clock::system());
    environment.credentialHelper = &KeychainStore::runHelper;
    environment.service = APIClient::Configuration::standard();
    environment.clock = &Clock::system();
    return environment;
}
