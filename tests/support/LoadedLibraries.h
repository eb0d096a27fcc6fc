#pragma once
// Whether a shared object is still loaded in this process, for tests that check a failed
// binding released its library.

#include <dlfcn.h>

namespace zolvo::test {

inline bool StillLoaded(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (module) dlclose(module);
    return module != nullptr;
}

}  // namespace zolvo::test
