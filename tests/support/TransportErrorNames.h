/*
 * Maps a transport error kind to text spelled like its enumerator.
 */
#pragma once

#include "api/core/TransportError.h"

#include <string>

// A transport failure's kind by name, for outcomes tests compare as text.
inline std::string transportKindName(TransportError::Kind kind)
{
    switch (kind) {
    case TransportError::Kind::timedOut:
        return "timedOut";
    case TransportError::Kind::connectionLost:
        return "connectionLost";
    case TransportError::Kind::connectionRefused:
        return "connectionRefused";
    case TransportError::Kind::tlsFailure:
        return "tlsFailure";
    case TransportError::Kind::cancelled:
        return "cancelled";
    case TransportError::Kind::invalidUrl:
        return "invalidUrl";
    // Leaves the switch for the shared return below, which also gives a value without a case a
    // name. Without a default label, compilers can warn about an enumerator not handled here.
    case TransportError::Kind::other:
        break;
    }
    return "other";
}
