#pragma once

#include <cstdlib>
#include <memory>

// Ownership of memory and objects that C libraries hand out, released by the library's own function.
template<auto Release>
struct CRelease
{
    template<typename T>
    void operator()(T* pointer) const noexcept
    {
        if (pointer)
            Release(pointer);
    }
};

template<typename T, auto Release>
using CPointer = std::unique_ptr<T, CRelease<Release>>;

inline void releaseMalloced(void* pointer) noexcept
{
    std::free(pointer);
}

// Memory from malloc, such as an xcb reply.
template<typename T>
using MallocPointer = CPointer<T, releaseMalloced>;
