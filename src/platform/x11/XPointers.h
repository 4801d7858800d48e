#pragma once

// Include from .cpp files only: Xlib's macros (None, Bool, KeyPress) clash with Qt's names.

#include "platform/core/CPointer.h"

#include <X11/Xlib.h>

// Data Xlib allocated (window properties, query results), released with XFree.
template<typename T>
using XOwned = CPointer<T, XFree>;
