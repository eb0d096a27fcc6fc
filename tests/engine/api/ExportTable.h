/*
 * Gives session exports with very different signatures one shape, a call taking a handle and a
 * block of storage and returning the result code, so that a test can loop over a family without
 * knowing any argument list. Each builder returns a fresh vector for one family. Inputs are fixed
 * in the lambdas or captured by value when the table is built, while results go to the Outputs
 * handed in at call time. Some entries change the session or the device, such as resizing,
 * selecting an interface or erasing flash, so on a live session the order of calls matters.
 */
#pragma once
// The exports that work on a session as named calls on a handle, with storage for all their
// outputs, for tests that run a whole family the same way (refusals, stress).

#include <functional>
#include <vector>

#include "engine/buffer/ExportRecords.h"
#include "tests/engine/api/SessionFeed.h"

namespace zolvo::exports_test {

// Storage for every output of every export, so that a call fails only for what it tests.
struct Outputs {
    // Shared by the exports as numbered slots, so a value means something only until the next call
    // on the same Outputs. zoGetStatusAdv reaches furthest, with slots 0 to 7; an export needing
    // more than ten would need a longer array.
    uint32_t u32[10]{};
    uint64_t u64[2]{};
    uint8_t u8[2]{};
    double rate = 0;
    // Also lent to zoExportImages and zoExportImagesAdv for their int32_t output, so it holds a
    // rate only after zoGetImageRate.
    int32_t hertz = 0;
    ImageInfo info{};
    ::PacketHeader header{};
    ImageSpan spans[2]{};
    // Room for 1,048,576 bytes; a 300 x 512 image of 16-bit samples takes 307,200. The storage is
    // on the heap, which keeps an Outputs on a test's stack small. The type is written out because
    // a member initializer can't use parentheses directly, and braces would list elements instead
    // of giving a size.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(1 << 20);
    // An input despite its place here: one byte for each of the 65,536 values a 16-bit sample can
    // have, all zero unless a test fills it.
    std::vector<uint8_t> table = std::vector<uint8_t>(65536);
    char text[255]{};
    int32_t selected = 0;
    PcapStats stats{};
    uint16_t u16[2]{};
    // Source for the register and flash writes and destination of the flash read. The register
    // exports are told to take 4 words, the flash exports all 64.
    std::vector<uint16_t> words = std::vector<uint16_t>(64, 0xFFFF);
    // Two tables of four entries for zoWriteWindowFunctionPCIe, whose call passes the length as a
    // literal 4; change the two together.
    int16_t tables[2][4]{};
};

struct Export {
    const char* name;
    // A std::function, and not a plain function pointer, because some entries carry captured
    // request preferences.
    std::function<int32_t(SessionHandle, Outputs&)> call;
};

inline std::vector<Export> AllExports() {
    // Captured by value below, so the entries stay usable after this function has returned and its
    // local is gone.
    const ::RequestPrefs prefs = HostRequest();
    return {
        {"zoGetStatus",
         [](SessionHandle h, Outputs& o) {
             // Slots follow the order of the arguments, so a test can find the nth u32 output at
             // index n - 1.
             return zoGetStatus(h, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4], &o.u32[5]);
         }},
        {"zoGetStatusAdv",
         [](SessionHandle h, Outputs& o) {
             return zoGetStatusAdv(h, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4], &o.u32[5], &o.u32[6],
                                   &o.u32[7], &o.u64[0], &o.u64[1]);
         }},
        {"zoGetDataRate", [](SessionHandle h, Outputs& o) { return zoGetDataRate(h, &o.rate); }},
        {"zoGetImageRate", [](SessionHandle h, Outputs& o) { return zoGetImageRate(h, &o.hertz); }},
        {"zoResizeBuffer", [](SessionHandle h, Outputs&) { return zoResizeBuffer(h, 1.0f); }},
        {"zoSetTrigTimeout", [](SessionHandle h, Outputs&) { return zoSetTrigTimeout(h, 10); }},
        {"zoLoad16to8LUT", [](SessionHandle h, Outputs& o) { return zoLoad16to8LUT(h, 1, o.table.data()); }},
        {"zoEnfaceRange", [](SessionHandle h, Outputs&) { return zoEnfaceRange(h, 8, 760); }},
        {"zoGetImageInfo", [](SessionHandle h, Outputs& o) { return zoGetImageInfo(h, 0, &o.info); }},
        {"zoGetImageInfoAdv",
         [](SessionHandle h, Outputs& o) {
             return zoGetImageInfoAdv(h, -1, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4], &o.u8[0], &o.u8[1]);
         }},
        {"zoGetFrameInfoAdv",
         [](SessionHandle h, Outputs& o) {
             return zoGetFrameInfoAdv(h, 0, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4]);
         }},
        {"zoGetCompressedJPEGInfo",
         [](SessionHandle h, Outputs& o) { return zoGetCompressedJPEGInfo(h, 0, &o.u32[0], &o.u32[1]); }},
        {"zoRequestImage",
         [prefs](SessionHandle h, Outputs& o) {
             // The size comes from the vector itself, so the capacity stated to the export can't
             // drift from the storage behind it.
             return zoRequestImage(h, 0, prefs, static_cast<uint32_t>(o.buffer.size()), o.buffer.data(), &o.info);
         }},
        {"zoRequestImageAdv",
         [prefs](SessionHandle h, Outputs& o) {
             return zoRequestImageAdv(h, -1, o.buffer.data(), &o.header, &o.u32[0], &o.u32[1], &o.u32[2],
                                      static_cast<uint32_t>(o.buffer.size()), prefs, &o.u8[0], &o.u8[1]);
         }},
        {"zoRequestFrameAdv",
         [](SessionHandle h, Outputs& o) {
             return zoRequestFrameAdv(h, 0, o.buffer.data(), &o.header, &o.u32[0], &o.u32[1], &o.u32[2],
                                      static_cast<uint32_t>(o.buffer.size()));
         }},
        {"zoRequestCompressedJPEG",
         [](SessionHandle h, Outputs& o) {
             return zoRequestCompressedJPEG(h, 0, o.buffer.data(), &o.header, static_cast<uint32_t>(o.buffer.size()));
         }},
        {"zoRequestImagePointer",
         [](SessionHandle h, Outputs& o) { return zoRequestImagePointer(h, 0, &o.info, &o.spans[0], &o.spans[1]); }},
        {"zoDisplayImage",
         [](SessionHandle h, Outputs& o) { return zoDisplayImage(h, -1, &o.u32[0], &o.u32[1], &o.u32[2]); }},
        {"zoRequestCutPlane",
         [prefs](SessionHandle h, Outputs& o) {
             return zoRequestCutPlane(h, 0, ZO_CUT_PLANE_IMAGE, prefs, static_cast<uint32_t>(o.buffer.size()),
                                      o.buffer.data(), &o.u32[0], &o.u32[1], &o.u32[2]);
         }},
        {"zoRequestPacket",
         [](SessionHandle h, Outputs& o) { return zoRequestPacket(h, 0, o.buffer.data(), &o.header); }},
    };
}

// The session, capture and callback exports that take nothing but the handle and outputs
// (selections that fail for want of an adapter or a driver included).
inline std::vector<Export> SessionExports() {
    // The three selections are separate entries, and on a live session each would act on the
    // interface chosen before it. Callers that need a certain interface should select it
    // themselves and not rely on where the loop has got to.
    return {
        {"zoGetMessage", [](SessionHandle h, Outputs& o) { return zoGetMessage(h, o.text); }},
        {"zoGetSelectedInterface", [](SessionHandle h, Outputs& o) { return zoGetSelectedInterface(h, &o.selected); }},
        {"zoSelectInterface none", [](SessionHandle h, Outputs&) { return zoSelectInterface(h, ZO_INTERFACE_NONE); }},
        {"zoSelectInterface Ethernet",
         [](SessionHandle h, Outputs&) { return zoSelectInterface(h, ZO_INTERFACE_ETHERNET); }},
        {"zoSelectInterface PCIe", [](SessionHandle h, Outputs&) { return zoSelectInterface(h, ZO_INTERFACE_PCIE); }},
        {"zoGetPcapStats", [](SessionHandle h, Outputs& o) { return zoGetPcapStats(h, &o.stats); }},
        {"zoRegisterExportCallback",
         [](SessionHandle h, Outputs&) { return zoRegisterExportCallback(h, nullptr, nullptr); }},
        {"zoReportImagingState", [](SessionHandle h, Outputs&) { return zoReportImagingState(h); }},
    };
}

// The image-export family; refused calls never create their folder.
inline std::vector<Export> ImageExportExports() {
    // Static, so that the lambdas can name it without capturing it and the pointer stays valid
    // after this function returns.
    static constexpr const char* kRefusedFolder = "/tmp/zolvo-refused-export-folder";
    const ::RequestPrefs prefs = HostRequest();
    return {
        {"zoExportImages",
         [](SessionHandle h, Outputs& o) { return zoExportImages(h, kRefusedFolder, &o.hertz, ZO_EXPORT_RAW); }},
        {"zoExportImagesAdv",
         [prefs](SessionHandle h, Outputs& o) {
             // Built afresh in each call, so an entry can be run again without carrying settings
             // over from an earlier run.
             const ExportParams params = DefaultExportParams();
             return zoExportImagesAdv(h, kRefusedFolder, &o.hertz, ZO_EXPORT_RAW, 0, 0, &prefs, &params);
         }},
        {"zoExportImagesAsync",
         [prefs](SessionHandle h, Outputs&) {
             const ExportParams params = DefaultExportParams();
             return zoExportImagesAsync(h, kRefusedFolder, ZO_EXPORT_RAW, 0, 0, &prefs, &params);
         }},
        {"zoCancelExport", [](SessionHandle h, Outputs&) { return zoCancelExport(h); }},
    };
}

// The device-control exports of any PCIe device, with arguments its device takes.
inline std::vector<Export> PCIeControlExports() {
    // Apart from the window tables, which come from Outputs, the arguments are constants; none of
    // these calls writes a result into the storage.
    return {
        {"zoImagingCntrlPCIe", [](SessionHandle h, Outputs&) { return zoImagingCntrlPCIe(h, ZO_IMAGING_LIVE); }},
        {"zoPipelineMode", [](SessionHandle h, Outputs&) { return zoPipelineMode(h, 6, 1); }},
        {"zoWriteWindowFunctionPCIe",
         [](SessionHandle h, Outputs& o) { return zoWriteWindowFunctionPCIe(h, 0, o.tables[0], o.tables[1], 4); }},
        {"zoConfigTriggersPCIe", [](SessionHandle h, Outputs&) { return zoConfigTriggersPCIe(h, 1, 2, 3, 4, 0); }},
    };
}

// The register exports of the main DAQ's PCIe board, with arguments the board takes.
inline std::vector<Export> PCIeRegisterExports() {
    // Two groups of register calls with different widths: zoReadPCIeFPGAreg returns its value in a
    // u32 slot, zoReadFPGAreg and zoReadFPGAregAdv in a 16-bit one. Each read names a register
    // that an earlier entry writes, 40 for the first and 30 for the other two, so on a working
    // board the order decides what is read back.
    return {
        {"zoWritePCIeFPGAreg", [](SessionHandle h, Outputs&) { return zoWritePCIeFPGAreg(h, 40, 1); }},
        {"zoWritePCIeRegSingleBit", [](SessionHandle h, Outputs&) { return zoWritePCIeRegSingleBit(h, 40, 3, 1); }},
        {"zoReadPCIeFPGAreg", [](SessionHandle h, Outputs& o) { return zoReadPCIeFPGAreg(h, 40, &o.u32[0]); }},
        {"zoWriteFPGAreg", [](SessionHandle h, Outputs&) { return zoWriteFPGAreg(h, 30, 1); }},
        {"zoReadFPGAreg", [](SessionHandle h, Outputs& o) { return zoReadFPGAreg(h, 30, &o.u16[0]); }},
        {"zoWriteFPGAregBIT", [](SessionHandle h, Outputs&) { return zoWriteFPGAregBIT(h, 30, 3, 1); }},
        {"zoWriteFPGAregAdv", [](SessionHandle h, Outputs&) { return zoWriteFPGAregAdv(h, 30, 1, 20, 1); }},
        {"zoReadFPGAregAdv", [](SessionHandle h, Outputs& o) { return zoReadFPGAregAdv(h, 30, &o.u16[0], 20, 1); }},
        {"zoMultiWriteFPGAreg",
         [](SessionHandle h, Outputs& o) { return zoMultiWriteFPGAreg(h, 41, o.words.data(), 4, 20, 1); }},
        {"zoWriteFPGAarray", [](SessionHandle h, Outputs& o) { return zoWriteFPGAarray(h, 41, o.words.data(), 4); }},
        {"zoWriteCPLDreg", [](SessionHandle h, Outputs&) { return zoWriteCPLDreg(h, 3, 0x8000); }},
    };
}

// The flash exports of the main DAQ's PCIe board, with arguments the flash takes.
inline std::vector<Export> FlashExports() {
    // The entries run from upload to chip erase. On a board that accepts them, the write changes
    // the flash and the last entry erases it, so this family is for handles that will be refused
    // or for a device whose contents may be lost.
    return {
        {"zoUploadBitstream",
         [](SessionHandle h, Outputs& o) { return zoUploadBitstream(h, "/nonexistent/bitstream.bin", 0, &o.u64[0]); }},
        {"zoReadFromFlash",
         [](SessionHandle h, Outputs& o) {
             // The count is in 16-bit words, 64 of them or 128 bytes, and equals the vector's
             // size, so the read stays within the storage.
             return zoReadFromFlash(h, 0, static_cast<uint32_t>(o.words.size()), o.words.data());
         }},
        {"zoWriteToFlash",
         [](SessionHandle h, Outputs& o) {
             // Takes its data from the same vector that the read fills: with one Outputs for both
             // calls, a successful read makes this write back what was read, while a fresh Outputs
             // writes the initial 0xFFFF words.
             return zoWriteToFlash(h, 0, static_cast<uint32_t>(o.words.size()), o.words.data());
         }},
        {"zoGetFlashStatus", [](SessionHandle h, Outputs& o) { return zoGetFlashStatus(h, 0, &o.u16[0]); }},
        {"zoResetFlash", [](SessionHandle h, Outputs&) { return zoResetFlash(h); }},
        {"zoEraseFlashChip", [](SessionHandle h, Outputs&) { return zoEraseFlashChip(h); }},
    };
}

}  // namespace zolvo::exports_test
