// Each test process gets a data folder of its own before anything reads DataFolder(), so
// tests that run side by side never share "acq_defaults.txt" or the window files.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

struct ProcessDataFolder {
    std::filesystem::path home;
    ProcessDataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zolvo-aqtest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        home = pattern;
        std::filesystem::create_directories(home / "Zolvo");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
    }
    ~ProcessDataFolder() {
        std::error_code ignored;
        if (!home.empty()) std::filesystem::remove_all(home, ignored);
    }
} process_data_folder;

}  // namespace
