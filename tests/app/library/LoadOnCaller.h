#pragma once

#include "domain/library/LibraryState.h"

#include <functional>

#include <qcoro/qcorotask.h>

// A load runner of the library controller that reads the cache on the caller's thread, so that an activation has read
// it when it returns.
inline QCoro::Task<LibraryState> loadOnCaller(std::function<LibraryState()> read)
{
    co_return read();
}
