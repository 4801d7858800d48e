/*
 * Builds the session for an AI reply in one synchronous pass and hands it to the dictation
 * controller as the last step, so a check that throws sets no session. The session works from a
 * library snapshot taken now and from a window target fixed here, not from whatever is in front
 * later.
 */
#include "app/store/AppStore.h"

#include "app/dictation/DictationController.h"
#include "app/dictation/DoverevidSession.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/SystemContentController.h"
#include "domain/account/ClientUser.h"
#include "domain/ai/DoverevidError.h"
#include "domain/ai/DoverevidRequest.h"
#include "domain/library/LibraryFailure.h"
#include "platform/desktop/ChatWindowCapture.h"
#include "platform/desktop/PermissionProbe.h"
#include "platform/keyboard/TextInjector.h"

void AppStore::prepareAIContext()
{
    // Fresh role content for the reply; the check runs on its own and never fails this call.
    m_systemContent->request(SystemContentController::Reason::use);
    const std::optional<ClientUser> user = account();
    if (!user)
        throw DoverevidError::loginRequired();
    if (!m_permissions->screenCaptureAuthorized())
        throw DoverevidError::screenRecordingRequired();

    const ChatWindowTarget target = m_dictation->recordingChatTarget()
                                        ? *m_dictation->recordingChatTarget()
                                        : m_chatCapture->target(m_textInjector->targetApplication());
    m_chatCapture->validate(target);
    // Kept ahead of the library check, so a second call after a library failure finds this target
    // through the first branch above.
    m_dictation->setRecordingChatTarget(target);

    const std::optional<LibraryState>& state = m_library->state();
    // The loaded library can belong to another account, so its owner must match the signed-in user
    // before a snapshot is taken.
    if (m_library->owner() != user->userId || !m_library->ready() || !state)
        throw LibraryFailure::notReady();
    DoverevidRequest::RoleContext role = DoverevidRequest::RoleContext::librarySnapshot(*state);

    // The capture object outlives every session: the dictation cancels its session before it goes.
    const ChatWindowCapture* capture = m_chatCapture.get();
    m_dictation->setAISession(std::make_shared<DoverevidSession>(
        user->userId, std::move(role), [capture, target](CancellationToken cancellation) {
            return capture->capture(target, std::move(cancellation));
        }));
}
