/*
 * Finds the process behind a window through the X-Resource extension: one function checks that the
 * server offers it in a recent enough version, the other asks for the ID, with 0 for no answer.
 */
#include "platform/x11/X11ClientProcess.h"

#include "platform/core/CPointer.h"

#include <cstdlib>

#include <xcb/res.h>
#include <xcb/xcb.h>

bool x11ClientProcessesKnown(xcb_connection_t* connection)
{
    if (!connection)
        return false;
    // The connection owns this reply, so it is not freed here.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    if (!extension || !extension->present)
        return false;
    const MallocPointer<xcb_res_query_version_reply_t> version(
        xcb_res_query_version_reply(connection, xcb_res_query_version(connection, 1, 2), nullptr));
    // 1.2 and 2.0 pass, 1.1 does not.
    return version && (version->server_major > 1 || version->server_minor >= 2);
}

qint64 x11ClientProcess(xcb_connection_t* connection, quint32 window)
{
    if (!connection || window == 0)
        return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_generic_error_t* error = nullptr;
    const MallocPointer<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(connection, xcb_res_query_client_ids(connection, 1, &spec), &error));
    // Taking the error here keeps it out of the event queue; freeing null is harmless.
    std::free(error);
    if (!reply)
        return 0;
    for (xcb_res_client_id_value_iterator_t ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
        // An entry may carry no value, so its length is checked before reading.
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(ids.data) >= 1)
            return *xcb_res_client_id_value_value(ids.data);
    }
    return 0;
}
