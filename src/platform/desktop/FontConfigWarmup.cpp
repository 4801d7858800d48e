#include "platform/desktop/FontConfigWarmup.h"

#include <system_error>

#include <dlfcn.h>

FontConfigWarmup::FontConfigWarmup()
{
    // Qt Gui links fontconfig, so it is loaded already; a Qt built without it leaves nothing to warm.
    void* library = ::dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!library)
        return;
    // FcBool FcInit(void): builds the default configuration unless there is one.
    const auto initialize = reinterpret_cast<int (*)()>(::dlsym(library, "FcInit"));
    if (!initialize) {
        ::dlclose(library);
        return;
    }
    try {
        m_thread = std::thread([library, initialize] {
            initialize();
            ::dlclose(library);
        });
    } catch (const std::system_error&) {
        ::dlclose(library);
    }
}

FontConfigWarmup::~FontConfigWarmup()
{
    if (m_thread.joinable())
        m_thread.join();
}
