#pragma once
// Packet save files of the main DAQ's buffer: the packets themselves, not images, so that a
// file loaded later goes through the same intake and packet thread as live data and frames and
// images come out as they were captured.
//
// Current kind (written and read), little-endian: the 36-byte identifier
// "ZolvoImagingLib_DirectPacketSave_wTS", one byte (written 0, never read), then records of
// 1,058 bytes: the 1,050-byte wire packet with its header words in little-endian order,
// `status_flags` with the save-file bit (0x10) set and `boundary_ascan` repeated at 22, then
// the capture time (seconds, microseconds). Older kind (read only): the identifier
// "ZolvoImagingLib_DirectPacketSaveFile", one byte, then bare 1,050-byte wire packets in
// either byte order, without capture times.
//
// Both operations run on the host's thread under the buffer's read lock, so a resize cannot
// replace the packet area under them. The save reads the tables without stopping the packet
// thread, as every request does. The load claims the intake for its whole duration: live
// packets arriving meanwhile are dropped, and the file's records wait for room in the intake
// instead of being dropped, however slow the packet thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/PacketRecords.h"

namespace zolvo {

class FileWriter;
class ZoImageBuffer;

namespace packet_file {

inline constexpr std::string_view kCurrentIdentifier = "ZolvoImagingLib_DirectPacketSave_wTS";
inline constexpr std::string_view kOlderIdentifier = "ZolvoImagingLib_DirectPacketSaveFile";
inline constexpr size_t kIdentifierBytes = 36;
inline constexpr size_t kHeaderBytes = 37;  // the identifier and one byte
inline constexpr size_t kRecordBytes = 1058;
inline constexpr size_t kOlderRecordBytes = 1050;
inline constexpr uint16_t kFromSaveFile = 0x10;  // status_flags bit of packets played back

// Offsets within a current-kind record.
inline constexpr size_t kBoundaryAscanAgain = 22;
inline constexpr size_t kTimestampSec = 1050;
inline constexpr size_t kTimestampUsec = 1054;

static_assert(kCurrentIdentifier.size() == kIdentifierBytes && kOlderIdentifier.size() == kIdentifierBytes);

// The 1,058 bytes of a current-kind record for `record`, whose payload must not be null.
void EncodeRecord(const PacketRecord& record, uint8_t* out) noexcept;

}  // namespace packet_file

// SaveBufferToFile of the main DAQ's buffer. `count` (not null) receives the records in the
// file, also when the save fails.
void SavePacketFile(ZoImageBuffer& buffer, const std::filesystem::path& path, bool full_buffer, int32_t* count);

// LoadBufferFromFile of the main DAQ's buffer; `count` receives the records taken in.
void LoadPacketFile(ZoImageBuffer& buffer, const std::filesystem::path& path, int32_t& count);

}  // namespace zolvo
