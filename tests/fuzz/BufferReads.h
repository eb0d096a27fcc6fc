#pragma once
// The reads a host makes of a DAQ buffer, as the request exports make them, for the fuzz targets
// that fill a buffer from outside input (the packet stream, save files). Each runs while the
// packet thread is idle, writes into host memory of exactly the size the call is given, and
// checks what it can of the answer: what a request reports having written fits in that memory,
// spans and payloads lie in the ring, the spans add up to the image. A status code is an answer;
// anything else is a fault (FuzzSupport.h).

#include <cstdint>

#include "core/RequestPrefs.h"
#include "engine/buffer/ImageBuffer.h"
#include "engine/buffer/ZoImageBuffer.h"

namespace zolvo::fuzz {

// Image `number` (0 newest) as `prefs` asks, into memory of the bytes it needs plus `slack`.
void ReadImage(ImageBuffer& buffer, uint32_t number, int16_t slack, const RequestPrefs& prefs);
// Image `number` raw, shifted, by table, averaged and cropped, as hosts ask most.
void ReadImageEveryWay(ImageBuffer& buffer, uint32_t number);
// Where image `number`'s samples lie; every span is read at both ends.
void ReadPointer(ZoImageBuffer& buffer, uint32_t number);
// Frame `number` (<= 0 newest) whole in its own type, as the frame request renders it.
void ReadFrame(ZoImageBuffer& buffer, int64_t number);
// JPEG frame `number`'s payloads into memory of the bytes it needs plus `slack`.
void ReadJpegFrame(ZoImageBuffer& buffer, int64_t number, int16_t slack);
// Cut plane `plane` at `index`, into ample memory and then into memory of its size plus `slack`.
void ReadCutPlane(ZoImageBuffer& buffer, int32_t index, int32_t plane, int16_t slack, const RequestPrefs& prefs);
// Packet `number` (<= 0 newest): its payload read whole.
void ReadPacket(ZoImageBuffer& buffer, int64_t number);
// Status, status with the queue, the data rate and the image period.
void ReadStatus(ZoImageBuffer& buffer);
// The newest image every way, the image before it, its spans, the newest frame and JPEG frame,
// a plane of each kind, the newest packet and the status.
void ReadEverything(ZoImageBuffer& buffer);

}  // namespace zolvo::fuzz
