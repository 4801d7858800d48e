/*
 * Takes one snapshot of the server's sources by driving a private libpulse main loop by hand on
 * the calling thread. Once the connection is ready, two requests go out together, and their
 * callbacks fill a shared record while the loop is dispatched. The read succeeds only when both
 * have completed; a failed connection, a failed source listing or an expired deadline discards
 * whatever had arrived.
 */
#include "platform/audio/PulseSourceList.h"

#include "platform/core/CPointer.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <memory>

#include <pulse/pulseaudio.h>

namespace {
// Ends the connection before dropping our reference; it must run while the main loop the context
// was made on still exists.
void disconnectContext(pa_context* context)
{
    pa_context_disconnect(context);
    pa_context_unref(context);
}

// What the introspection callbacks fill in while the loop runs.
struct Reading
{
    PulseSourceList list;
    bool serverInfoDone = false;
    bool sourcesDone = false;
    bool failed = false;
};

// Copies the value, since the pointer belongs to the property list, which libpulse keeps only for
// the duration of the callback.
QByteArray property(const pa_proplist* list, const char* key)
{
    const char* value = pa_proplist_gets(list, key);
    return value ? QByteArray(value) : QByteArray();
}

void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
{
    auto* reading = static_cast<Reading*>(userdata);
    if (info && info->default_source_name)
        reading->list.defaultSourceName = info->default_source_name;
    // Set even when no information came: a missing default name leaves the list usable and does
    // not fail the read.
    reading->serverInfoDone = true;
}

// Called once per source with `eol` at 0, then once more with a positive `eol` to close the list;
// a negative one means the request failed.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* reading = static_cast<Reading*>(userdata);
    if (eol < 0) {
        reading->failed = true;
        return;
    }
    if (eol > 0 || !info) {
        reading->sourcesDone = true;
        return;
    }
    PulseSourceList::Source source;
    source.index = info->index;
    source.name = info->name ? QByteArray(info->name) : QByteArray();
    source.description = info->description ? QString::fromUtf8(info->description) : QString();
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    source.isHardware = (info->flags & PA_SOURCE_HARDWARE) != 0;
    source.formFactor = property(info->proplist, PA_PROP_DEVICE_FORM_FACTOR);
    source.bus = property(info->proplist, PA_PROP_DEVICE_BUS);
    source.isMuted = info->mute != 0;
    // The average is taken on PulseAudio's cubic volume scale and converted afterwards: channels
    // at 100 % and 0 % average 50 %, which gives 0.5³ = 0.125.
    source.volume = float(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume)));
    source.sampleRate = info->sample_spec.rate;
    source.channels = info->sample_spec.channels;
    reading->list.sources.append(source);
}
} // namespace

std::optional<PulseSourceList> PulseSourceList::read(std::chrono::milliseconds timeout)
{
    // Started before connecting, so the one time limit covers the connection and both answers.
    const QDeadlineTimer deadline(timeout);
    CPointer<pa_mainloop, pa_mainloop_free> loop(pa_mainloop_new());
    if (!loop)
        return std::nullopt;
    // Declared before the context, so it outlives any callback that disconnecting may still run.
    Reading reading;
    CPointer<pa_proplist, pa_proplist_free> properties(pa_proplist_new());
    pa_proplist_sets(properties.get(), PA_PROP_APPLICATION_NAME, "Zovevide device list");
    CPointer<pa_context, disconnectContext> context(
        pa_context_new_with_proplist(pa_mainloop_get_api(loop.get()), nullptr, properties.get()));
    if (!context)
        return std::nullopt;
    // Never start a server of our own just to list its devices.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return std::nullopt;

    bool requested = false;
    while (!(reading.serverInfoDone && reading.sourcesDone)) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED || reading.failed)
            return std::nullopt;
        // The context stays ready over many passes; without `requested` each pass would ask again
        // and append the sources twice.
        if (state == PA_CONTEXT_READY && !requested) {
            requested = true;
            pa_operation* serverInfo = pa_context_get_server_info(context.get(), onServerInfo, &reading);
            pa_operation* sources = pa_context_get_source_info_list(context.get(), onSourceInfo, &reading);
            if (!serverInfo || !sources) {
                if (serverInfo)
                    pa_operation_unref(serverInfo);
                if (sources)
                    pa_operation_unref(sources);
                return std::nullopt;
            }
            // The callbacks report completion; the operations themselves are not needed.
            pa_operation_unref(serverInfo);
            pa_operation_unref(sources);
        }
        // The loop takes microseconds in an int. Capping each wait at one second keeps the product
        // at 1,000,000 at most, and a longer timeout is simply spent over several passes.
        const qint64 remainingMs = deadline.remainingTime();
        if (remainingMs <= 0)
            return std::nullopt;
        // A bounded poll, so a server that accepts the connection and then stalls can't hold us.
        if (pa_mainloop_prepare(loop.get(), int(std::min<qint64>(remainingMs, 1000) * 1000)) < 0 ||
            pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            return std::nullopt;
    }
    // The list is a member of a local, which a plain return would copy.
    return std::move(reading.list);
}
