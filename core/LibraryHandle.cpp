/*
 * Opens a library by name, holds it in a move-only owner and closes it once, turning each failed
 * load or lookup into the status code its creator chose.
 */
#include "core/LibraryHandle.h"

#include <utility>

#include "core/ZoErrorMessage.h"
#include "platform/DynamicLibrary.h"
#include "platform/LibraryNames.h"

namespace zolvo {

LibraryHandle::LibraryHandle(const std::string& name, ZoErr not_found, ZoErr missing_function)
    : missing_function_error(missing_function) {
    std::string path = platform::LinuxLibraryName(name);
    module_ = platform::OpenLibrary(path);
    // An empty path would leave the error without a name, so the requested name is reported then.
    if (!module_) throw ZoErrorMessage(not_found, path.empty() ? name : path, 0);
}

LibraryHandle::~LibraryHandle() { Release(); }

LibraryHandle::LibraryHandle(LibraryHandle&& other) noexcept
    : module_(std::exchange(other.module_, nullptr)), missing_function_error(other.missing_function_error) {}

LibraryHandle& LibraryHandle::operator=(LibraryHandle&& other) noexcept {
    // Without this check, self-assignment would close the library and leave the handle null.
    if (this != &other) {
        Release();
        module_ = std::exchange(other.module_, nullptr);
        missing_function_error = other.missing_function_error;
    }
    return *this;
}

void* LibraryHandle::Resolve(const char* function) const {
    void* entry = platform::FindSymbol(module_, function);
    if (!entry) throw ZoErrorMessage(missing_function_error, function, 0);
    return entry;
}

void LibraryHandle::Release() noexcept {
    // A moved-from handle arrives here with a null module_, so CloseLibrary has to accept null.
    platform::CloseLibrary(module_);
    module_ = nullptr;
}

}  // namespace zolvo
