/*
 * Sorts the pipeline's states into busy and not busy by their kind alone, without looking at the
 * text.
 */
#include "domain/recognition/RecordingState.h"

bool RecordingState::isBusy() const
{
    switch (m_kind) {
    case Kind::requestingPermission:
    case Kind::recording:
    case Kind::recognizing:
    case Kind::generatingReply:
        return true;
    case Kind::success:
    case Kind::failure:
    case Kind::idle:
    case Kind::cancelled:
        return false;
    }
    return false;
}
