/*
 * Loads small shared libraries through LibraryHandle and checks symbol lookup, the error raised
 * for a missing file or entry point, and the release of the library. Release is observed from
 * outside the handle with StillLoaded, so those tests close the handle's scope before they look.
 */
#include "core/LibraryHandle.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/ZoErrorMessage.h"
#include "tests/support/LoadedLibraries.h"

namespace zolvo {
namespace {

using test::StillLoaded;

TEST(LibraryHandle, ResolvesEntryPointsByName) {
    LibraryHandle library(TWO_OF_THREE_LIBRARY, JPEG_LIBRARY_NOT_FOUND, JPEG_FUNCTION_MISSING);
    int (*one)() = nullptr;
    library.Resolve(one, "entry_one");
    EXPECT_EQ(one(), 1);
}

TEST(LibraryHandle, AMissingThirdEntryPointFailsAndReleasesTheLibrary) {
    // Without this check, a library left loaded earlier would make the final check fail for the
    // wrong reason.
    ASSERT_FALSE(StillLoaded(TWO_OF_THREE_LIBRARY));
    try {
        LibraryHandle library(TWO_OF_THREE_LIBRARY, PCAP_LIBRARY_NOT_FOUND, PCAP_FUNCTION_MISSING);
        // The third lookup throws, and unwinding destroys the handle before the handler runs.
        for (const char* name : {"entry_one", "entry_two", "entry_three"}) library.Resolve(name);
        FAIL() << "entry_three was found";
    } catch (const ZoErrorMessage& m) {
        EXPECT_EQ(m.code, PCAP_FUNCTION_MISSING);
        EXPECT_EQ(m.detail, "entry_three");
    }
    EXPECT_FALSE(StillLoaded(TWO_OF_THREE_LIBRARY));
}

TEST(LibraryHandle, NotFoundNamesTheSharedObjectTried) {
    struct Case {
        const char* name;
        ZoErr not_found;
        const char* detail;
    } cases[] = {
        {"/nonexistent/libnothing.so", AUX_DAQ_LIBRARY_NOT_FOUND, "/nonexistent/libnothing.so"},
        {"nicaiu.dll", DAQMX_LIBRARY_NOT_FOUND, "libnicaiu.so"},
        {"relative.so", PCIE_LIBRARY_NOT_FOUND, "relative.so"},
    };
    for (const auto& c : cases) {
        // Sanitizer runs put the stand-ins on the loader path, where a name is found.
        if (void* found = dlopen(c.detail, RTLD_LAZY | RTLD_LOCAL)) {
            // Gives back the reference taken by this probe, so the skipped case leaves no library
            // held.
            dlclose(found);
            continue;
        }
        try {
            // A plain DLL name is tried as lib<name>.so, while the path and the .so name are tried
            // unchanged.
            LibraryHandle library(c.name, c.not_found, UNKNOWN_ERROR);
            FAIL() << c.name << " loaded";
        } catch (const ZoErrorMessage& m) {
            EXPECT_EQ(m.code, c.not_found);
            EXPECT_EQ(m.detail, c.detail);
        }
    }
}

TEST(LibraryHandle, AMovedHandleReleasesOnce) {
    {
        LibraryHandle a(TWO_OF_THREE_LIBRARY, JPEG_LIBRARY_NOT_FOUND, JPEG_FUNCTION_MISSING);
        LibraryHandle b(std::move(a));
        // The moved-from handle must be empty, because both destructors run at the end of this
        // scope.
        EXPECT_EQ(a.module(), nullptr);
        EXPECT_NE(b.module(), nullptr);
        EXPECT_TRUE(StillLoaded(TWO_OF_THREE_LIBRARY));
    }
    EXPECT_FALSE(StillLoaded(TWO_OF_THREE_LIBRARY));
}

}  // namespace
}  // namespace zolvo
