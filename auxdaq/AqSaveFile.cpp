// The auxiliary save file: a 34-byte identifier, then per image seven lines of ASCII decimal
// numbers ended by a line feed (A-scans, samples per A-scan, data type, seconds, microseconds,
// data bytes, burst record) followed by the image's samples as they lie in memory.
//
// Both directions use the classic locale, so a host's locale cannot group or localise the
// digits. The loader takes every number from the file as outside input: the geometry must be
// positive and fit the slots, and each image must fit its slot, before anything is written.

#include <cstring>
#include <fstream>
#include <limits>
#include <locale>

#include "auxdaq/AqImageBuffer.h"
#include "core/ContiguousImage.h"
#include "core/DataType.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

constexpr char kIdentifier[] = "ZolvoImagingLib_AcqirisDAQSaveFile";
constexpr std::streamsize kIdentifierBytes = sizeof kIdentifier - 1;  // no terminator in the file
static_assert(kIdentifierBytes == 34);

constexpr const char* kParametersNotRead = "Image parameters not read.";

struct ImageHeader {
    int32_t width = 0;
    int32_t ascan_length = 0;
    int32_t code = 0;
    int32_t seconds = 0;
    int32_t microseconds = 0;
    uint64_t data_bytes = 0;  // read and not used: the size follows from the type and geometry
    bool burst_record = false;
};

std::istream& operator>>(std::istream& in, ImageHeader& header) {
    return in >> header.width >> header.ascan_length >> header.code >> header.seconds >> header.microseconds >>
           header.data_bytes >> header.burst_record;
}

[[noreturn]] void ReadError(const char* detail) { throw ZoErrorMessage(FILE_READ_ERROR, detail); }

// Big-endian codes are read as their little-endian forms: the samples lie as they were held.
uint32_t LittleEndianCodeOf(int32_t code) {
    if (code < 0 || code > static_cast<int32_t>(DATA_I16_LE)) throw ZOception::data_type_not_supported();
    if (code == DATA_U8) return DATA_U8;
    return static_cast<uint32_t>(code <= static_cast<int32_t>(DATA_I16_BE) ? code + 4 : code);
}

uint32_t BytesPerSampleOf(uint32_t code) {
    return VisitSampleType(code, [](auto sample) { return static_cast<uint32_t>(sizeof sample); });
}

// Samples of a positive geometry, or 0 when either side is not positive.
int64_t SamplesOf(const ImageHeader& header) {
    if (header.width <= 0 || header.ascan_length <= 0) return 0;
    return int64_t{header.width} * header.ascan_length;
}

void WriteImage(std::ostream& file, const UntypedContiguousImage& image) {
    const uint64_t bytes = uint64_t{image.GetBytesPerSample()} * static_cast<uint64_t>(image.ascan_length) *
                           static_cast<uint64_t>(image.width);
    file << image.width << '\n'
         << image.ascan_length << '\n'
         << image.GetDataType() << '\n'
         << image.seconds << '\n'
         << image.microseconds << '\n'
         << bytes << '\n'
         << (image.burst_record ? 1 : 0) << '\n';
    const std::streampos before = file.tellp();
    file.write(static_cast<const char*>(image.GetData()), static_cast<std::streamsize>(bytes));
    if (!file || file.tellp() - before != static_cast<std::streamoff>(bytes)) throw FILE_WRITE_ERROR;
}

}  // namespace

void AqImageBuffer::SaveBufferToFile(const std::filesystem::path& path, bool, int32_t* count) {
    if (count) *count = 0;
    const auto lock = WriteLock();
    ThrowIfAcquiring();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw FILE_CREATE_FAILED;
    file.imbue(std::locale::classic());
    file.write(kIdentifier, kIdentifierBytes);
    const uint64_t newest = image_table.Newest();
    // Images below the table's reach were overwritten by number: they are missing, unread.
    const uint64_t first = newest > image_table.Size() ? newest - image_table.Size() + 1 : 1;
    bool missing = first > 1;
    for (uint64_t number = first; number <= newest; ++number) {
        std::shared_ptr<UntypedContiguousImage> image;
        try {
            image = FindContiguousImage(static_cast<uint32_t>(number));
        } catch (const ZoErrorMessage&) {
            missing = true;
            continue;
        } catch (ZoErr) {
            missing = true;
            continue;
        }
        WriteImage(file, *image);
        if (count) ++*count;
    }
    file.close();
    if (!file) throw FILE_WRITE_ERROR;  // what the stream held back could not be written
    if (missing) throw ZoErrorMessage(DATA_INCOMPLETE, "Warning: only partial burst record data saved.");
}

void AqImageBuffer::LoadBufferFromFile(const std::filesystem::path& path, int32_t& count) {
    count = 0;
    const auto lock = WriteLock();
    ThrowIfAcquiring();
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw FILE_OPEN_FAILED;
    file.imbue(std::locale::classic());
    const std::streamoff end = file.tellg();
    file.seekg(0);
    char identifier[kIdentifierBytes] = {};
    file.read(identifier, kIdentifierBytes);
    if (file.gcount() != kIdentifierBytes || std::memcmp(identifier, kIdentifier, kIdentifierBytes) != 0)
        throw INCORRECT_FILE_TYPE;
    try {
        ReadImages(file, static_cast<uint64_t>(end), count);
    } catch (...) {
        try {
            SetBufferState(STATE_NORMAL);
        } catch (...) {
            // The state is recorded before its event is posted; the load's own failure is the one to report.
        }
        throw;
    }
    SetBufferState(STATE_NORMAL);
}

void AqImageBuffer::ReadImages(std::istream& file, uint64_t file_size, int32_t& count) {
    for (std::streamoff position = file.tellg(); position >= 0 && static_cast<uint64_t>(position) < file_size;
         position = file.tellg()) {
        ImageHeader header;
        file >> header;
        const bool first = count == 0;
        const int64_t samples = SamplesOf(header);
        // Every image needs a positive geometry; the first one sets the slots for the rest.
        if (samples == 0 || (first && samples > std::numeric_limits<int32_t>::max() / kBytesPerSample))
            ReadError(kParametersNotRead);
        if (first) ApplyGeometry(header.width, static_cast<int32_t>(samples));
        const uint32_t code = LittleEndianCodeOf(header.code);
        const uint64_t data_bytes = uint64_t{BytesPerSampleOf(code)} * static_cast<uint64_t>(samples);
        if (data_bytes > static_cast<uint64_t>(ImageBytes())) {
            if (BytesPerSampleOf(code) > static_cast<uint32_t>(kBytesPerSample))
                throw ZOception::data_type_not_supported("Samples wider than 16 bits do not fit the image slots.");
            ReadError("Image larger than the first image of the file.");
        }
        const uint32_t newest = image_table.Newest();
        if (newest >= image_slots.load())
            throw ZoErrorMessage(BUFFER_TOO_SMALL, "Warning: partial load; resize main image buffer to load entire file.");

        uint8_t* slot = SlotAddress(newest);
        std::shared_ptr<UntypedContiguousImage> image = MakeContiguousImage(slot, code);
        image->number = static_cast<int32_t>(newest + 1);
        image->width = header.width;
        image->ascan_length = header.ascan_length;
        image->seconds = header.seconds;
        image->microseconds = header.microseconds;
        image->burst_record = header.burst_record;

        file.get();  // the line feed after the last line
        if (!file) ReadError(kParametersNotRead);
        if (first) {
            if (image_slots.load() < file_size / data_bytes) ReadError("Main Image Buffer too small to load this file.");
            SetBufferState(STATE_FILE_LOAD);
        }
        file.read(reinterpret_cast<char*>(slot), static_cast<std::streamsize>(data_bytes));
        if (!file || static_cast<uint64_t>(file.gcount()) != data_bytes) ReadError("Incomplete image data read.");
        try {
            image->ComputeEnfaceMean(enface_start.load(), enface_end.load());
        } catch (const ZoErrorMessage&) {
            // A range outside this image's A-scans: it is loaded without a mean, as the
            // post-processing thread would leave it.
        }
        FileImage(image);
        ++count;
    }
    if (static_cast<uint32_t>(count) > image_table.Size())
        throw ZoErrorMessage(BUFFER_TOO_SMALL, "Warning: partial load; resize main image buffer to load entire file.");
}

}  // namespace zolvo
