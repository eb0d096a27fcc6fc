/*
 * Prepares and checks data for the configuration flash without touching the board. Word lists and
 * bitstream files both become FlashBlocks, whose 0xFFFF fill supplies the padding of a short last
 * block. The range check and the hexadecimal text stand apart from that path and keep no state.
 */
#include "engine/capture/FlashMemory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "core/ZoErrorMessage.h"

namespace zolvo {

std::string FlashHex(uint64_t value) {
    char text[24];
    // Not "%#X", which gives "0" for 0.
    std::snprintf(text, sizeof text, "0X%" PRIX64, value);
    return text;
}

void CheckFlashRange(uint64_t first, uint64_t words) {
    // The first test keeps the subtraction from wrapping, and no sum is formed that could
    // overflow. Zero words at 8388608 pass; two words at 8388607 do not, as only one is left.
    if (first <= kFlashWords && words <= kFlashWords - first) return;
    throw ZOception::invalid_arguments("The flash holds words 0 to " + std::to_string(kFlashWords - 1) + ": " +
                                       std::to_string(words) + (words == 1 ? " word" : " words") +
                                       " from word address " + std::to_string(first) + " go beyond it.");
}

std::vector<FlashBlock> BlocksFromWords(std::span<const uint16_t> words) {
    // Rounds up: 33 words make 2 blocks, the second with one word and 31 of fill, and no words
    // make no blocks.
    std::vector<FlashBlock> blocks((words.size() + FlashBlock::kWords - 1) / FlashBlock::kWords);
    for (size_t b = 0; b < blocks.size(); ++b) {
        const std::span<const uint16_t> part = words.subspan(b * FlashBlock::kWords).first(
            std::min<size_t>(FlashBlock::kWords, words.size() - b * FlashBlock::kWords));
        std::copy(part.begin(), part.end(), blocks[b].words.begin());
    }
    return blocks;
}

std::vector<FlashBlock> ReadBitstreamBlocks(std::istream& file, uint64_t size) {
    std::vector<FlashBlock> blocks((size + FlashBlock::kBytes - 1) / FlashBlock::kBytes);
    std::array<char, FlashBlock::kBytes> bytes;
    uint64_t done = 0;
    for (FlashBlock& block : blocks) {
        const auto wanted = static_cast<std::streamsize>(std::min<uint64_t>(FlashBlock::kBytes, size - done));
        file.read(bytes.data(), wanted);
        const std::streamsize got = file.gcount();
        done += static_cast<uint64_t>(got);
        // A short read throws at once, so no partly filled list of blocks is returned.
        if (got < wanted)
            throw ZoErrorMessage(FILE_READ_ERROR,
                                 "The bitstream file ended after " + std::to_string(done) + " of its " +
                                     std::to_string(size) + " bytes.",
                                 0);
        for (std::streamsize i = 0; i < got; ++i) {
            // Goes through uint8_t because char may be signed: 0x80 would otherwise widen to
            // 0xFF80 and spoil the high byte.
            const auto byte = static_cast<uint16_t>(static_cast<uint8_t>(bytes[static_cast<size_t>(i)]));
            uint16_t& word = block.words[static_cast<size_t>(i / 2)];
            // Each byte replaces only its own half, so 0x34 then 0x12 give 0x1234, and a lone
            // final 0x34 gives 0xFF34.
            word = i % 2 == 0 ? static_cast<uint16_t>((word & 0xFF00) | byte)
                              : static_cast<uint16_t>((word & 0x00FF) | byte << 8);
        }
    }
    return blocks;
}

}  // namespace zolvo
