#pragma once
// Thin binding of the platform's run-time loader (dlopen / dlsym / dlclose).

#include <string>

namespace zolvo::platform {

// Null when the library cannot be loaded.
void* OpenLibrary(const std::string& path);
// Null when the entry point is missing.
void* FindSymbol(void* module, const char* name);
// The entry point as the process already has it (the executable and every library loaded
// globally); null when none has it.
void* FindProcessSymbol(const char* name);
void CloseLibrary(void* module);
// The loaded object (the program or a shared library) that `address` lies in; null when none.
const void* ModuleContaining(const void* address);

}  // namespace zolvo::platform
