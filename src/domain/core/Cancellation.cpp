/*
 * Creates the state that sources and tokens share, and cancels it.
 */
#include "domain/core/Cancellation.h"

CancellationToken::CancellationToken() : m_state(std::make_shared<detail::CancellationState>()) {}

CancellationToken::CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

void CancellationSource::cancel()
{
    // The exchange returns the old flag, so only the first call emits.
    if (m_state->cancelled.exchange(true))
        return;
    Q_EMIT m_state->cancelRequested();
}
