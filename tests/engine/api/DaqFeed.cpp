// The C face of the namespace harness and the software board, for C test programs.

#include "tests/engine/api/DaqFeed.h"

#include <atomic>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "sim/daqstream/DaqStream.h"
#include "tests/support/NetnsHarness.h"

// Lets C programs hold the C++ network harness and the simulated DAQ stream as opaque handles,
// with exceptions from set-up and forking turned into NULL or -1. A link owns the harness object;
// a board pairs a sender opened on that link with its own stream generator, and each send call
// takes the generator's next datagrams and puts them on the wire. Between start and stop a thread
// drives the same generator, and nothing here locks it, so manual sends and the number queries
// belong outside a running stream.
struct DaqFeedLink {
    zolvo::test::DaqLink link;
};

struct DaqFeedBoard {
    DaqFeedBoard(const DaqFeedLink& link, const zolvo::sim::DaqStreamConfig& config)
        : sender(link.link), stream(config) {}

    // The datagrams, but for the one numbered `lost` (none: past the end); the count sent, or
    // -1 when one is refused.
    int64_t Send(const std::vector<std::vector<uint8_t>>& datagrams, size_t lost = SIZE_MAX) {
        int64_t sent = 0;
        for (size_t i = 0; i < datagrams.size(); ++i) {
            // The skipped datagram keeps its place in the stream's numbering, which is what the
            // receiver sees as a gap. It is not counted: 256 datagrams with `lost` = 3 give 255.
            if (i == lost) continue;
            if (!sender.Send(datagrams[i].data(), datagrams[i].size())) return -1;
            ++sent;
        }
        return sent;
    }

    zolvo::test::UdpSender sender;
    zolvo::sim::DaqStream stream;
    std::thread streaming;
    std::atomic<bool> keep_streaming{false};
    std::atomic<int64_t> streamed{0};
};

namespace {

zolvo::sim::DaqStreamConfig ConfigOf(const DaqFeedConfig& feed) {
    zolvo::sim::DaqStreamConfig config;
    config.network_framing = false;  // the kernel frames the datagrams
    config.record_length = 1024;
    config.data_format = 0x000C;  // unsigned 16-bit, A-scan = record length / 2
    config.image_width = feed.image_width;
    config.sample_order = feed.little_endian_samples ? zolvo::sim::ByteOrder::LITTLE : zolvo::sim::ByteOrder::BIG;
    // The record stays 1,024 bytes, so one-byte samples make 1,024 per A-scan where the 16-bit
    // default makes 512.
    if (feed.jpeg) {
        config.data_format = zolvo::sim::SampleFormat(zolvo::sim::SampleType::U8, true);
        config.jpeg = true;
    }
    return config;
}

}  // namespace

extern "C" {

DaqFeedLink* daqfeed_link_create(char* why, size_t why_bytes) {
    try {
        return new DaqFeedLink{};
    } catch (const std::exception& failure) {
        if (why && why_bytes > 0) std::snprintf(why, why_bytes, "%s", failure.what());
        return nullptr;
    }
}

void daqfeed_link_destroy(DaqFeedLink* link) { delete link; }

int daqfeed_run_in_capture(const DaqFeedLink* link, int (*body)(void*), void* context) {
    try {
        return link->link.Capture().RunInChild([&] { return body(context); });
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "no child in the capture namespace: %s\n", failure.what());
        return -1;
    }
}

DaqFeedBoard* daqfeed_board_create(const DaqFeedLink* link, const DaqFeedConfig* config) {
    try {
        return new DaqFeedBoard(*link, ConfigOf(*config));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "no board: %s\n", failure.what());
        return nullptr;
    }
}

void daqfeed_board_destroy(DaqFeedBoard* board) {
    // Destroying a std::thread that is still joinable ends the process, and the thread uses
    // `board`, so it is joined before the delete.
    if (board) daqfeed_stop(board);
    delete board;
}

int64_t daqfeed_send_image(DaqFeedBoard* board) { return board->Send(board->stream.NextImage()); }

int64_t daqfeed_send_frame(DaqFeedBoard* board) { return board->Send(board->stream.NextFrame()); }

int64_t daqfeed_send_frame_losing(DaqFeedBoard* board, uint32_t lost) {
    const std::vector<std::vector<uint8_t>> frame = board->stream.NextFrame();
    // Widened before the addition so that, with a 64-bit size_t, 0xFFFFFFFF does not wrap to 0 and
    // pass. Of 256 datagrams, index 254 is accepted and 255 refused.
    if (size_t{lost} + 1 >= frame.size()) return -1;
    return board->Send(frame, lost);
}

int daqfeed_start(DaqFeedBoard* board) {
    // A stream that ended on a failed send stays joinable too, so daqfeed_stop must collect it
    // before another start.
    if (board->streaming.joinable()) return -1;
    // Set before the thread exists; otherwise its loop could read false and end without sending.
    board->keep_streaming.store(true);
    board->streamed.store(0);
    board->streaming = std::thread([board] {
        while (board->keep_streaming.load()) {
            const int64_t sent = daqfeed_send_frame(board);
            if (sent < 0) {
                board->streamed.store(-1);
                return;
            }
            board->streamed.fetch_add(sent);
            // 256 packets in about 2.5 ms.
            std::this_thread::sleep_for(std::chrono::microseconds(2500));
        }
    });
    return 0;
}

int64_t daqfeed_stop(DaqFeedBoard* board) {
    if (!board->streaming.joinable()) return 0;
    board->keep_streaming.store(false);
    // The join lets a frame under way finish and be counted, so the total read next is final. A
    // second stop returns 0, not this total again.
    board->streaming.join();
    return board->streamed.load();
}

uint32_t daqfeed_last_packet(const DaqFeedBoard* board) { return board->stream.NextPacketNumber() - 1; }

uint32_t daqfeed_last_frame(const DaqFeedBoard* board) { return board->stream.CurrentFrame().frame_number; }

int64_t daqfeed_sample(const DaqFeedBoard* board, uint32_t image, uint32_t ascan, uint32_t sample) {
    return board->stream.Sample(image, ascan, sample);
}

}  // extern "C"
