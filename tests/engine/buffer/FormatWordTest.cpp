/*
 * Checks how a packet's format word is decoded into A-scan length, sample type, pipeline mode and
 * channel. One test runs whole example headers through all four decoders; the other takes the
 * pipeline mode alone and tries each of the 16 bits against a rule table. The examples show how
 * the views interact, while the table pins down which bits a mode depends on. Both tables are
 * written out by hand, so a change to the decoding rules has to be made here as well.
 */
#include "engine/buffer/FormatWord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zolvo {
namespace {

constexpr uint16_t kLeSamples = StatusFlag::kLittleEndianSamples;

// A header's three inputs to decoding, then the four expected results. Pipeline mode 0 means that
// no mode matches; the other views still give a result then.
struct FormatCase {
    const char* name;
    uint16_t data_format;
    uint16_t status_flags;
    uint16_t record_length;
    int32_t ascan_length;
    DataType data_type;
    int32_t pipeline_mode;
    int32_t channel;
};

// In these rows modes 1 and 2 use the record length as it is and the others halve it, so 0x007E
// with 2048 gives 1024. The test pattern 0x1234 is matched as a whole word: it gives 1024 for
// record lengths 2048 and 512 alike, and eight-bit samples although its class bits are those of
// 16-bit data. The channel comes from the highest set bit of 12, 11 and 10, giving 3, 2 and 0, or
// 1 when none is set.
const FormatCase kFormatCases[] = {
    {"test pattern", 0x1234, 0, 2048, 1024, DATA_U8, 0, 3},
    {"test pattern ignores sample order", 0x1234, kLeSamples, 512, 1024, DATA_U8, 0, 3},
    {"mode 2 signed 32 full length", 0x80FE, 0, 2048, 2048, DATA_I32_BE, 2, 1},
    {"mode 2 little-endian samples", 0x80FE, kLeSamples, 2048, 2048, DATA_I32_LE, 2, 1},
    {"mode 3 signed 32 half length", 0x007E, 0, 2048, 1024, DATA_I32_BE, 3, 1},
    {"mode 7 eight-bit", 0x0002, 0, 1024, 512, DATA_U8, 7, 1},
    {"eight-bit ignores sample order", 0x0002, kLeSamples, 1024, 512, DATA_U8, 7, 1},
    {"mode 8", 0x0000, 0, 1024, 512, DATA_U8, 8, 1},
    {"bit 12 blocks mode 8", 0x1000, 0, 1024, 512, DATA_U8, 0, 3},
    {"class 1 with bit 3 is no mode", 0x000A, 0, 1024, 512, DATA_U8, 0, 1},
    {"mode 1 unsigned 16", 0x81EC, 0, 1024, 1024, DATA_U16_BE, 1, 1},
    {"mode 1 unsigned 16 little-endian", 0x81EC, kLeSamples, 1024, 1024, DATA_U16_LE, 1, 1},
    {"signed 16 (bit 14 ignored by mode)", 0xC1EC, 0, 1024, 1024, DATA_I16_BE, 1, 1},
    {"signed 16 little-endian", 0xC1EC, kLeSamples, 1024, 1024, DATA_I16_LE, 1, 1},
    {"mode 6 half length", 0x000C, 0, 2048, 1024, DATA_U16_BE, 6, 1},
    {"unsigned 32", 0x0006, 0, 4096, 2048, DATA_U32_BE, 0, 1},
    {"unsigned 32 little-endian", 0x0006, kLeSamples, 4096, 2048, DATA_U32_LE, 0, 1},
    {"channel 2", 0x0802, 0, 1024, 512, DATA_U8, 7, 2},
    {"channel 0", 0x0402, 0, 1024, 512, DATA_U8, 7, 0},
    {"bit 11 before bit 10", 0x0C02, 0, 1024, 512, DATA_U8, 7, 2},
    {"bit 12 before bit 11", 0x1802, 0, 1024, 512, DATA_U8, 7, 3},
};

TEST(FormatWordTest, DecodesTheFourViews) {
    for (const FormatCase& c : kFormatCases) {
        SCOPED_TRACE(c.name);
        // Zeroed, so the results can depend only on the three fields set from the row.
        PacketHeader header{};
        header.data_format = c.data_format;
        header.status_flags = c.status_flags;
        header.record_length = c.record_length;
        EXPECT_EQ(DecodeAscanLength(header), c.ascan_length);
        EXPECT_EQ(DecodeDataType(header), c.data_type);
        EXPECT_EQ(DecodePipelineMode(c.data_format), c.pipeline_mode);
        EXPECT_EQ(DecodeChannel(c.data_format), c.channel);
    }
}

// The pipeline-mode table: class, bits that must be set, bits that must be clear, and the
// bits the mode does not look at. Together with the class bits 1-2 they name all 16 bits.
struct ModeRule {
    int32_t mode;
    uint16_t data_class;
    std::vector<int> set, clear, ignored;
};

// Only mode 8 needs bit 12 clear; the others ignore it. Some modes are one bit apart: 0x001C is
// mode 5, and without bit 4 it is 0x000C, mode 6.
const ModeRule kModeRules[] = {
    {1, 2, {3, 5, 6, 7, 8, 15}, {}, {0, 4, 9, 10, 11, 12, 13, 14}},
    {2, 3, {3, 4, 5, 6, 7, 15}, {8}, {0, 9, 10, 11, 12, 13, 14}},
    {3, 3, {3, 4, 5, 6}, {7, 8, 15}, {0, 9, 10, 11, 12, 13, 14}},
    {4, 3, {3, 4, 5}, {6, 7, 8, 15}, {0, 9, 10, 11, 12, 13, 14}},
    {5, 2, {3, 4}, {5, 6, 7, 8, 15}, {0, 9, 10, 11, 12, 13, 14}},
    {6, 2, {3}, {4, 5, 6, 7, 8, 15}, {0, 9, 10, 11, 12, 13, 14}},
    {7, 1, {}, {3, 4, 5, 6, 7, 8, 15}, {0, 9, 10, 11, 12, 13, 14}},
    {8, 0, {}, {3, 4, 5, 6, 7, 8, 12, 15}, {0, 9, 10, 11, 13, 14}},
};

// Toggles one bit, so the same helper breaks a "must be set" and a "must be clear" condition.
uint16_t Flip(uint16_t word, int bit) { return static_cast<uint16_t>(word ^ (1u << bit)); }

TEST(FormatWordTest, PipelineModeTable) {
    for (const ModeRule& rule : kModeRules) {
        SCOPED_TRACE(testing::Message() << "mode " << rule.mode);
        std::vector<int> all = {1, 2};
        all.insert(all.end(), rule.set.begin(), rule.set.end());
        all.insert(all.end(), rule.clear.begin(), rule.clear.end());
        all.insert(all.end(), rule.ignored.begin(), rule.ignored.end());
        std::sort(all.begin(), all.end());
        // Guards the table itself: a bit left out of a rule or listed twice would go untested or
        // contradict itself, so the test stops before using such a rule.
        ASSERT_EQ(all, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

        // The smallest word that satisfies the rule, with ignored bits at zero. For mode 1 the
        // class gives 0x0004, and bits 3, 5, 6, 7, 8 and 15 make it 0x81EC.
        uint16_t word = static_cast<uint16_t>(rule.data_class << 1);
        for (int bit : rule.set) word = Flip(word, bit);
        EXPECT_EQ(DecodePipelineMode(word), rule.mode);
        for (uint16_t other_class = 0; other_class < 4; ++other_class) {
            if (other_class == rule.data_class) continue;
            // Clears bits 1-2 before putting in the other class. The check is for a different
            // mode, not for 0, because the new word may be valid: mode 8's 0x0000 with class 1
            // becomes 0x0002, which is mode 7.
            EXPECT_NE(DecodePipelineMode(static_cast<uint16_t>((word & ~6u) | (other_class << 1))), rule.mode);
        }
        for (int bit : rule.set) EXPECT_NE(DecodePipelineMode(Flip(word, bit)), rule.mode) << "set bit " << bit;
        for (int bit : rule.clear) EXPECT_NE(DecodePipelineMode(Flip(word, bit)), rule.mode) << "clear bit " << bit;
        // Ignored bits are tried one at a time and then all together, which also catches a decoder
        // that reacts only to a combination. For mode 8 the final word is 0x6E01.
        uint16_t all_ignored_set = word;
        for (int bit : rule.ignored) {
            EXPECT_EQ(DecodePipelineMode(Flip(word, bit)), rule.mode) << "ignored bit " << bit;
            all_ignored_set = Flip(all_ignored_set, bit);
        }
        EXPECT_EQ(DecodePipelineMode(all_ignored_set), rule.mode);
    }
}

}  // namespace
}  // namespace zolvo
