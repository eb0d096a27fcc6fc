// Refusals every image, status, request, export, PCIe board and flash export shares: handles that
// are no live session, a session whose buffer is gone, and null output pointers.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/engine/api/ExportTable.h"

namespace zolvo::exports_test {
namespace {

// Joins six export families into one list and calls each entry with three bad handles: null, one
// whose session has stopped, and an address that never was a session. The handle check has to come
// first in each export, since no session, buffer or board stands behind these calls.
TEST(ExportRefusals, HandlesThatAreNoLiveSessionAreRefusedByEveryExport) {
    SessionHandle stopped = nullptr;
    ASSERT_EQ(zoStartSession(&stopped, 1.0f), NO_ERROR);
    // This handle was valid a moment ago and is not null, so only a lookup among the live sessions
    // can tell that it is stale.
    ASSERT_EQ(zoStopSession(stopped), NO_ERROR);
    int on_stack = 0;
    std::vector<Export> exports = AllExports();
    // Moving is fine here because the returned vector is a temporary that nobody else reads.
    for (Export& e : SessionExports()) exports.push_back(std::move(e));
    for (Export& e : ImageExportExports()) exports.push_back(std::move(e));
    // The braces make an initializer list, whose elements are const, so these entries are copied
    // and not moved.
    for (const auto& family : {PCIeControlExports(), PCIeRegisterExports(), FlashExports()})
        for (const Export& e : family) exports.push_back(e);
    for (const Export& e : exports) {
        for (SessionHandle handle : {SessionHandle{nullptr}, stopped, SessionHandle{&on_stack}}) {
            // Fresh storage for each call, so nothing written by one export can affect the next.
            Outputs outputs;
            EXPECT_EQ(e.call(handle, outputs), SESSION_HANDLE_INVALID) << e.name << " with " << handle;
        }
    }
    EXPECT_EQ(ErrorString(SESSION_HANDLE_INVALID), "Session handle invalid.");
}

TEST(ExportRefusals, ASessionWithoutItsBufferIsRefusedByEveryExport) {
    FedSession fed(1.0f);
    // The stop sequence releases the buffer; the session stays registered for this test.
    fed.Session().Stop();
    // Only the two families expected to answer BUFFER_UNINITIALIZED run here. The handle still
    // finds its session, so each call gets past the handle check and reaches the one for the
    // buffer.
    std::vector<Export> exports = AllExports();
    for (Export& e : ImageExportExports()) exports.push_back(std::move(e));
    for (const Export& e : exports) {
        Outputs outputs;
        EXPECT_EQ(e.call(fed.handle, outputs), BUFFER_UNINITIALIZED) << e.name;
    }
    EXPECT_EQ(ErrorString(BUFFER_UNINITIALIZED), "Buffer uninitialized; please restart session.");
}

// Each export with each of its output pointers null: refused before anything is written.
struct NullCase {
    // Must match the export's own parameter name letter for letter, as the test builds the
    // expected detail text from it. Names may repeat: "info" stands for zoGetImageInfo and for
    // zoRequestImage.
    const char* output;
    std::function<int32_t(SessionHandle, Outputs&)> call;
};

// Each case passes one null pointer with otherwise usable arguments, then checks the code, the
// detail naming the argument, and that nothing was written. Two delivered images make sure that
// there is data to return, so a refusal can't be put down to an empty buffer.
TEST(ExportRefusals, NullOutputPointersAreRefusedNamingTheArgument) {
    FedSession fed(1.0f);
    sim::DaqStream stream(SmallStream(300));
    fed.DeliverImage(stream);
    fed.DeliverImage(stream);  // image 1, frames and packets exist
    const ::RequestPrefs prefs = HostRequest();
    auto u = [](Outputs& o, int i) { return &o.u32[i]; };
    const std::vector<NullCase> cases = {
        {"imaging",
         [](SessionHandle h, Outputs& o) {
             return zoGetStatus(h, nullptr, &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4], &o.u32[5]);
         }},
        {"frames_since_trigger",
         [](SessionHandle h, Outputs& o) {
             // The null comes last, after five good pointers: an export that filled its outputs
             // one by one would overwrite slot 0 before noticing.
             return zoGetStatus(h, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4], nullptr);
         }},
        {"reserved",
         [](SessionHandle h, Outputs& o) {
             // Slot 4 is left out so that the other outputs keep the positions they have in a full
             // call. The pointer is required even though the argument is called reserved.
             return zoGetStatusAdv(h, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], nullptr, &o.u32[5], &o.u32[6],
                                   &o.u32[7], &o.u64[0], &o.u64[1]);
         }},
        {"queue_free",
         [](SessionHandle h, Outputs& o) {
             return zoGetStatusAdv(h, &o.u32[0], &o.u32[1], &o.u32[2], &o.u32[3], &o.u32[4], &o.u32[5], &o.u32[6],
                                   &o.u32[7], &o.u64[0], nullptr);
         }},
        {"megabits_per_second", [](SessionHandle h, Outputs&) { return zoGetDataRate(h, nullptr); }},
        {"hertz", [](SessionHandle h, Outputs&) { return zoGetImageRate(h, nullptr); }},
        {"info", [](SessionHandle h, Outputs&) { return zoGetImageInfo(h, 0, nullptr); }},
        {"trigger_too_fast",
         [u](SessionHandle h, Outputs& o) {
             return zoGetImageInfoAdv(h, -1, u(o, 0), u(o, 1), u(o, 2), u(o, 3), u(o, 4), &o.u8[0], nullptr);
         }},
        {"data_bytes",
         [u](SessionHandle h, Outputs& o) {
             return zoGetFrameInfoAdv(h, 0, u(o, 0), u(o, 1), u(o, 2), u(o, 3), nullptr);
         }},
        {"jpeg_bytes", [u](SessionHandle h, Outputs& o) { return zoGetCompressedJPEGInfo(h, 0, u(o, 0), nullptr); }},
        {"info",
         [prefs](SessionHandle h, Outputs& o) {
             // The buffer's 1,048,576 bytes are offered as its size, so lack of room is not what
             // gets the call refused.
             return zoRequestImage(h, 0, prefs, static_cast<uint32_t>(o.buffer.size()), o.buffer.data(), nullptr);
         }},
        {"last_header",
         [prefs, u](SessionHandle h, Outputs& o) {
             return zoRequestImageAdv(h, -1, o.buffer.data(), nullptr, u(o, 0), u(o, 1), u(o, 2),
                                      static_cast<uint32_t>(o.buffer.size()), prefs, &o.u8[0], &o.u8[1]);
         }},
        {"data_type",
         [u](SessionHandle h, Outputs& o) {
             return zoRequestFrameAdv(h, 0, o.buffer.data(), &o.header, u(o, 0), u(o, 1), nullptr,
                                      static_cast<uint32_t>(o.buffer.size()));
         }},
        {"last_header",
         [](SessionHandle h, Outputs& o) {
             return zoRequestCompressedJPEG(h, 0, o.buffer.data(), nullptr, static_cast<uint32_t>(o.buffer.size()));
         }},
        {"second",
         [](SessionHandle h, Outputs& o) { return zoRequestImagePointer(h, 0, &o.info, &o.spans[0], nullptr); }},
        {"width", [u](SessionHandle h, Outputs& o) { return zoDisplayImage(h, -1, u(o, 0), u(o, 1), nullptr); }},
        {"height",
         [prefs, u](SessionHandle h, Outputs& o) {
             return zoRequestCutPlane(h, 0, ZO_CUT_PLANE_IMAGE, prefs, static_cast<uint32_t>(o.buffer.size()),
                                      o.buffer.data(), u(o, 0), u(o, 1), nullptr);
         }},
        {"payload", [](SessionHandle h, Outputs& o) { return zoRequestPacket(h, 0, nullptr, &o.header); }},
        {"header", [](SessionHandle h, Outputs& o) { return zoRequestPacket(h, 0, o.buffer.data(), nullptr); }},
    };
    // Taken before the loop to show afterwards that no refused request moved the buffer's record
    // of what was last requested.
    const int64_t handed_out = fed.Buffer().last_requested.load();
    for (const NullCase& c : cases) {
        Outputs outputs;
        // A marker in the slot that many cases pass as their first u32 output; any early write
        // there would replace it.
        outputs.u32[0] = 0xC0FFEE;
        EXPECT_EQ(c.call(fed.handle, outputs), INVALID_ARGUMENTS) << c.output;
        // Read before the next call, which would leave a detail of its own.
        EXPECT_EQ(LastDetail(), std::string(c.output) + " is a null pointer");
        EXPECT_EQ(outputs.u32[0], 0xC0FFEEu) << c.output << ": written before the refusal";
    }
    EXPECT_EQ(fed.Buffer().last_requested.load(), handed_out);
    // The last case's detail goes with the code's text.
    EXPECT_EQ(ErrorString(INVALID_ARGUMENTS),
              "Invalid argument(s). Refer to documentation for this function. (header is a null pointer)");
}

}  // namespace
}  // namespace zolvo::exports_test
