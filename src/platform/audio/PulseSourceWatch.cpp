#include "platform/audio/PulseSourceWatch.h"

#include <QByteArray>
#include <QCoreApplication>

#include <optional>

#include <pulse/pulseaudio.h>

// Lives on libpulse's thread between the constructor's start and the destructor's stop; every
// callback runs there with the loop's lock held, so the fields need no lock of their own.
struct PulseSourceWatch::State
{
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    const quint32 sourceIndex;
    const std::function<void(Loss)> onLost;
    // The capture's own stream, once found among the source's outputs.
    std::optional<quint32> streamIndex;
    bool reported = false;
    bool stopping = false;

    State(quint32 index, std::function<void(Loss)> handler) : sourceIndex(index), onLost(std::move(handler)) {}

    void report(Loss loss)
    {
        if (reported || stopping)
            return;
        reported = true;
        onLost(loss);
    }

    // Runs the operation's callback later; the operation itself is not needed.
    static void forget(pa_operation* operation)
    {
        if (operation)
            pa_operation_unref(operation);
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* state = static_cast<State*>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(context, &State::onEvent, state);
            // The server answers requests in order: whatever the queries below miss, the
            // subscription sent first reports.
            forget(pa_context_subscribe(
                context, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
                nullptr, nullptr));
            forget(pa_context_get_source_info_by_index(context, state->sourceIndex, &State::onSourceLookup, state));
            forget(pa_context_get_source_output_info_list(context, &State::onStream, state));
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            state->report(Loss::serverGone);
            break;
        default:
            break;
        }
    }

    // A source that no longer exists is answered with an error.
    static void onSourceLookup(pa_context*, const pa_source_info*, int eol, void* userdata)
    {
        if (eol < 0)
            static_cast<State*>(userdata)->report(Loss::sourceRemoved);
    }

    // Our stream is the newest output of the source that this process owns (the capture has just
    // started it, and records one source at a time).
    static void onStream(pa_context*, const pa_source_output_info* info, int eol, void* userdata)
    {
        auto* state = static_cast<State*>(userdata);
        if (eol != 0 || !info || info->source != state->sourceIndex)
            return;
        static const QByteArray ownProcess = QByteArray::number(QCoreApplication::applicationPid());
        const char* process = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!process || ownProcess != process)
            return;
        if (!state->streamIndex || info->index > *state->streamIndex)
            state->streamIndex = info->index;
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* userdata)
    {
        auto* state = static_cast<State*>(userdata);
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_REMOVE)
            return;
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && index == state->sourceIndex) {
            state->report(Loss::sourceRemoved);
        } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT && state->streamIndex == index) {
            // A source that goes away with no other to move its streams to ends them first; it is
            // the source that was lost then.
            forget(
                pa_context_get_source_info_by_index(context, state->sourceIndex, &State::onSourceAfterStream, state));
        }
    }

    static void onSourceAfterStream(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* state = static_cast<State*>(userdata);
        if (eol < 0)
            state->report(Loss::sourceRemoved);
        else if (info)
            state->report(Loss::streamEnded);
    }
};

PulseSourceWatch::PulseSourceWatch(quint32 sourceIndex, std::function<void(Loss)> onLost)
    : m_state(std::make_unique<State>(sourceIndex, std::move(onLost)))
{
    State* const state = m_state.get();
    state->loop = pa_threaded_mainloop_new();
    if (!state->loop)
        return;
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Zovevide capture watch");
    state->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(state->loop), nullptr, properties);
    pa_proplist_free(properties);
    if (!state->context)
        return;
    pa_context_set_state_callback(state->context, &State::onContextState, state);
    // Never start a server of our own; a failed connection is reported as the server's loss.
    if (pa_context_connect(state->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        state->report(Loss::serverGone);
        return;
    }
    if (pa_threaded_mainloop_start(state->loop) < 0)
        state->report(Loss::serverGone);
}

PulseSourceWatch::~PulseSourceWatch()
{
    State* const state = m_state.get();
    if (!state->loop)
        return;
    pa_threaded_mainloop_lock(state->loop);
    state->stopping = true;
    if (state->context) {
        pa_context_set_state_callback(state->context, nullptr, nullptr);
        pa_context_set_subscribe_callback(state->context, nullptr, nullptr);
        pa_context_disconnect(state->context);
    }
    pa_threaded_mainloop_unlock(state->loop);
    // Joins libpulse's thread (a no-op when it never started).
    pa_threaded_mainloop_stop(state->loop);
    if (state->context)
        pa_context_unref(state->context);
    pa_threaded_mainloop_free(state->loop);
}
