#pragma once

#include <QtGlobal>

struct xcb_connection_t;

// The server tells the process of a local client (X-Resource 1.2). A request of an extension the server lacks would
// end the connection: ask this first. One round trip.
bool x11ClientProcessesKnown(xcb_connection_t* connection);
// The process of the local X client that made `window`, as the server knows it: it answers for windows that carry no
// _NET_WM_PID (toolkits' helper windows, Motif and Athena programs). 0 for a remote client or a window that is gone.
// Only where x11ClientProcessesKnown.
qint64 x11ClientProcess(xcb_connection_t* connection, quint32 window);
