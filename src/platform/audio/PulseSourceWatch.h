#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// Tells when a capture of one PulseAudio source can no longer record it: the source is removed,
// the capture's own stream ends, or the connection to the server fails. Qt Multimedia 6.4 shows
// none of this: a stream whose source goes away is moved to the default source and goes on
// delivering, and a stream the server ended is polled on without an error.
//
// It listens on a connection of its own, served by libpulse's thread. Thread affinity: made and
// destroyed on one thread; the loss handler runs on libpulse's thread (or inside the constructor
// when no connection can be made at all).
class PulseSourceWatch
{
public:
    enum class Loss { sourceRemoved, streamEnded, serverGone };

    // Starts watching the source with that index and the newest stream this process records from
    // it, and returns at once. `onLost` is called at most once.
    PulseSourceWatch(quint32 sourceIndex, std::function<void(Loss)> onLost);
    // No loss handler runs after this returns.
    ~PulseSourceWatch();
    PulseSourceWatch(const PulseSourceWatch&) = delete;
    PulseSourceWatch& operator=(const PulseSourceWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
