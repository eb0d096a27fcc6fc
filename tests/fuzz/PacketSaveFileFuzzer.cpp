// Fuzz target: packet save files of both kinds loaded into a DAQ buffer, through the intake and
// the packet thread as live data, then read as a host reads them.
//
// The input is the file. Byte 36, which the loader never reads (files hold 0 there), sets up
// the load: bit 0 a ring of 64 packets instead of 1 MiB, so that short files can hold more
// records than the ring; bit 1 the file loaded a second time into the buffer that holds it
// already. A file must be refused, cut at its first corrupt record or loaded whole: the count
// is the whole records before the cut, and the status one the load exports.

#include <cstring>
#include <string>
#include <string_view>

#include "core/TurboJpegCodec.h"
#include "engine/buffer/PacketSaveFile.h"
#include "engine/buffer/ZoImageBuffer.h"
#include "tests/fuzz/BufferReads.h"
#include "tests/fuzz/FuzzSupport.h"

namespace zolvo::fuzz {
namespace {

// Whole records of the kind the identifier names, or -1 for no save file.
int64_t WholeRecords(const uint8_t* data, size_t size) {
    using namespace packet_file;
    if (size < kHeaderBytes) return -1;
    const std::string_view identifier(reinterpret_cast<const char*>(data), kIdentifierBytes);
    if (identifier == kCurrentIdentifier) return static_cast<int64_t>((size - kHeaderBytes) / kRecordBytes);
    if (identifier == kOlderIdentifier) return static_cast<int64_t>((size - kHeaderBytes) / kOlderRecordBytes);
    return -1;
}

// One load of the file, and what its status and count must be.
void Load(ZoImageBuffer& buffer, const std::filesystem::path& path, const uint8_t* data, size_t size) {
    int32_t count = -1;
    const ZoErr code = Answer([&] { LoadPacketFile(buffer, path, count); });

    const int64_t records = WholeRecords(data, size);
    const auto says = [&](const char* what) {
        Fault(std::string(what) + ": status " + std::to_string(code) + ", " + std::to_string(count) + " of " +
              std::to_string(records) + " records");
    };
    switch (code) {
        case INCORRECT_FILE_TYPE:
            if (records >= 0 || count != 0) says("a save file was taken for another file");
            break;
        case FILE_READ_ERROR:  // cut at a corrupt record
            if (records < 0 || count >= records) says("a load was cut without a corrupt record");
            break;
        case NO_ERROR:
        case BUFFER_TOO_SMALL:
            if (records < 0 || count != records) says("a load did not take every record");
            if ((code == BUFFER_TOO_SMALL) != (count > static_cast<int64_t>(buffer.PacketTable().Size())))
                says("a load that overfilled the ring was not told apart");
            break;
        default:
            says("a load failed in a way no file can make it");
    }
}

void FuzzPacketSaveFile(const uint8_t* data, size_t size) {
    static const bool codec_ready = [] {
        SetActiveJpegCodec(std::make_shared<TurboJpegCodec>());
        return true;
    }();
    (void)codec_ready;
    static const ScratchFile file("packets.save");
    file.Write({data, size});

    const uint8_t setup = size > packet_file::kIdentifierBytes ? data[packet_file::kIdentifierBytes] : 0;
    ZoImageBuffer buffer(nullptr, (setup & 1) ? 0.0 : 1.0);
    for (int load = (setup & 2) ? 2 : 1; load > 0; --load) Load(buffer, file.path, data, size);
    ReadEverything(buffer);
}

}  // namespace
}  // namespace zolvo::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zolvo::fuzz::FuzzPacketSaveFile(data, size);
    return 0;
}
