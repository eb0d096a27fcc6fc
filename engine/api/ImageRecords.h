#pragma once
// The records that cross the image exports, and the stale rule. The host's RequestPrefs and
// PacketHeader are the library's own records byte for byte (asserted where they are
// converted); ImageInfo exists only at the interface and is filled field by field, so that its
// padding is never written.
//
// The stale rule: `last_requested` of the buffer holds the key of what the last request
// handed out (an image's forced_trigger_frame when it has one, else its number; a frame's
// number). Information calls fill their outputs and then fail with DATA_STALE when they
// describe that key; requests record their key only once they have delivered.

#include <cstdint>

#include "ZolvoImagingLib.h"
#include "core/BaseImage.h"
#include "core/PacketRecords.h"
#include "core/RequestPrefs.h"
#include "engine/buffer/ImageBuffer.h"

namespace zolvo {

// The library's copy of the host's request. A to8bit_shift outside -2..15 is refused here,
// whichever path the request takes later: invalid_arguments "request preference to8bit_shift
// is invalid".
RequestPrefs RequestFromHost(const RequestPrefs& host);

void HeaderToHost(const PacketHeader& header, PacketHeader* out);

// Fills `info` from `image` (for a request, the delivered image) and returns its key.
int64_t FillImageInfo(::ImageInfo& info, const BaseImage& image);

// An image number of the int64 calls as the buffer's: negative is 0 (the newest); a number
// past the 32-bit counter is one no buffer has acquired.
uint32_t ImageNumberOf(int64_t number);

// A byte count for a 32-bit field; one that does not fit is DATA_INDEXES_INVALID.
uint32_t ByteCountField(uint64_t bytes);

// DATA_STALE (empty detail) when `key` is what the last request handed out.
void StaleTest(const ImageBuffer& buffer, int64_t key);
void RecordHandedOut(ImageBuffer& buffer, int64_t key);

}  // namespace zolvo
