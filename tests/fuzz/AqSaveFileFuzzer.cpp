// Fuzz target: the auxiliary digitizer's save file loaded into an auxiliary buffer, read as a
// host reads it, then saved and loaded again.
//
// The input is the file. A load must refuse it as no save file exactly when the identifier
// differs, and otherwise take images until the first it cannot, answering with a status. What
// it took must read back from its slots. A file loaded whole must save to a file that loads
// whole again and saves to the same bytes.

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "auxdaq/AqImageBuffer.h"
#include "tests/fuzz/BufferReads.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

constexpr char kIdentifier[] = "ZolvoImagingLib_AcqirisDAQSaveFile";
constexpr size_t kIdentifierBytes = sizeof kIdentifier - 1;

std::vector<uint8_t> Content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsSaveFile(const uint8_t* data, size_t size) {
    return size >= kIdentifierBytes && std::memcmp(data, kIdentifier, kIdentifierBytes) == 0;
}

int32_t Load(AqImageBuffer& buffer, const std::filesystem::path& path, ZoErr& code) {
    int32_t count = -1;
    code = Answer([&] { buffer.LoadBufferFromFile(path, count); });
    return count;
}

void CheckLoad(const AqImageBuffer& buffer, ZoErr code, int32_t count, bool save_file) {
    const auto says = [&](const char* what) {
        Fault(std::string(what) + ": status " + std::to_string(code) + ", " + std::to_string(count) + " images");
    };
    switch (code) {
        case INCORRECT_FILE_TYPE:
            if (save_file) says("a save file was taken for another file");
            break;
        case NO_ERROR:
        case FILE_READ_ERROR:
        case BUFFER_TOO_SMALL:
        case DATA_TYPE_NOT_SUPPORTED:
        case INVALID_ARGUMENTS:
            if (!save_file) says("another file was loaded as a save file");
            break;
        default:
            says("a load failed in a way no file can make it");
    }
    if (count < 0 || static_cast<uint64_t>(count) > buffer.image_table.Size()) says("a load counted beyond its slots");
    if (count > 0 && buffer.image_table.Newest() != static_cast<uint32_t>(count))
        says("the newest image is not the last one loaded");
}

// Saves what `buffer` holds (`count` images) and returns the file's bytes.
std::vector<uint8_t> Save(AqImageBuffer& buffer, int32_t count, const ScratchFile& file) {
    int32_t saved = -1;
    if (const ZoErr code = Answer([&] { buffer.SaveBufferToFile(file.path, false, &saved); }); code != NO_ERROR)
        Fault("a buffer loaded whole could not be saved: status " + std::to_string(code));
    if (saved != count) Fault("a save wrote another number of images than were loaded");
    return Content(file.path);
}

void FuzzAqSaveFile(const uint8_t* data, size_t size) {
    static const ScratchFile file("aux.save"), copy("aux-copy.save"), second_copy("aux-copy2.save");
    file.Write({data, size});

    // The smallest buffer: 64 packet slots.
    AqImageBuffer buffer(nullptr, 0.0);
    ZoErr code = NO_ERROR;
    const int32_t count = Load(buffer, file.path, code);
    CheckLoad(buffer, code, count, IsSaveFile(data, size));
    for (int32_t number = 1; number <= count; ++number) ReadImageEveryWay(buffer, static_cast<uint32_t>(number));
    if (code != NO_ERROR || count == 0) return;

    const std::vector<uint8_t> saved = Save(buffer, count, copy);
    AqImageBuffer again(nullptr, 0.0);
    if (Load(again, copy.path, code) != count || code != NO_ERROR)
        Fault("a saved buffer did not load whole again: status " + std::to_string(code));
    if (Save(again, count, second_copy) != saved) Fault("saving a loaded save file changed it");
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzAqSaveFile(data, size);
    return 0;
}
