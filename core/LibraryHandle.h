#pragma once
// A library loaded by name at run time, with the status code to raise when one of its entry
// points is missing. Declare it as the first member of its owner: it is then released last,
// after every thread that calls through its entry points has been joined.

#include <string>

#include "core/ZoErr.h"

namespace zolvo {

class LibraryHandle {
public:
    // Throws ZoErrorMessage(not_found, the name of the shared object tried) on failure.
    LibraryHandle(const std::string& name, ZoErr not_found, ZoErr missing_function);
    ~LibraryHandle();
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    LibraryHandle(LibraryHandle&& other) noexcept;
    LibraryHandle& operator=(LibraryHandle&& other) noexcept;

    // Throws ZoErrorMessage(missing_function, name) when the entry point is missing.
    void* Resolve(const char* function) const;

    template <class Fn>
    void Resolve(Fn*& slot, const char* function) const {
        slot = reinterpret_cast<Fn*>(Resolve(function));
    }

    void* module() const { return module_; }

private:
    void Release() noexcept;

    void* module_ = nullptr;
    ZoErr missing_function_error;
};

}  // namespace zolvo
