/*
 * Wraps the dl* loader calls with null guards, so a failed OpenLibrary result can go straight into
 * FindSymbol or CloseLibrary.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace zolvo::platform {

void* OpenLibrary(const std::string& path) {
    if (path.empty()) return nullptr;
    // RTLD_NOW makes unresolved functions fail here, not at their first call; RTLD_LOCAL does not
    // add the symbols to the scope FindProcessSymbol searches.
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* FindSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void* FindProcessSymbol(const char* name) { return dlsym(RTLD_DEFAULT, name); }

void CloseLibrary(void* module) {
    if (module) dlclose(module);
}

const void* ModuleContaining(const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

}  // namespace zolvo::platform
