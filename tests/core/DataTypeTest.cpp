/*
 * Checks byte order and sample type by data type code, the code reported for a sample type, the
 * request mode, and the pair of lookup tables. The code and mode tests run tables of cases through
 * one loop and stream the tested value into the failure text, so a failing row can be told from
 * its neighbours. Each lookup table test builds its own list and reads it through the shared
 * pointers that Table hands out.
 */
#include <gtest/gtest.h>


#include "core/DataType.h"
#include "core/LookupTableList.h"
#include "core/RequestPrefs.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

TEST(DataTypeTest, ByteOrderOfEveryCode) {
    struct Case {
        uint32_t code;
        bool little_endian;
    } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}, {4, false},
                 {5, true}, {6, true},  {7, true},  {8, true},  {9, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(IsLittleEndian(c.code), c.little_endian) << c.code;
        EXPECT_EQ(LittleEndianFlagOf(c.code), c.little_endian ? 1 : 0) << c.code;
    }
    // These codes throw a bare ZoErr, not a ZoErrorMessage, so the handler takes the enum by
    // value. The two largest codes would turn negative in a signed comparison and could then pass
    // an upper limit check.
    for (uint32_t code : {10u, 12u, 0x80000000u, 0xFFFFFFFFu}) {
        try {
            IsLittleEndian(code);
            ADD_FAILURE() << code;
        } catch (ZoErr e) {
            EXPECT_EQ(e, UNKNOWN_ERROR);
        }
    }
}

TEST(DataTypeTest, CodesSelectTheirSampleType) {
    struct Case {
        uint32_t code;
        size_t bytes;
        bool is_signed;
    } cases[] = {{0, 1, false}, {1, 2, false}, {2, 4, false}, {3, 4, true}, {4, 2, true},   {5, 2, false},
                 {6, 4, false}, {7, 4, true},  {8, 2, true},  {9, 4, true}, {10, 1, false}, {0xFFFFFFFF, 1, false}};
    // Unlike the byte order query, the visit accepts codes past 9 and treats them as unsigned
    // bytes. Codes 1 and 5 both give a 2-byte unsigned type, since byte order is no part of the
    // sample type.
    for (const auto& c : cases) {
        VisitSampleType(c.code, [&](auto sample) {
            using T = decltype(sample);
            EXPECT_EQ(sizeof(T), c.bytes) << c.code;
            EXPECT_EQ(std::is_signed_v<T>, c.is_signed) << c.code;
        });
    }
}

TEST(DataTypeTest, ReportedCodes) {
    EXPECT_EQ(DataTypeOf<uint8_t>(0), DATA_U8);
    EXPECT_EQ(DataTypeOf<uint8_t>(1), DATA_U8);
    EXPECT_EQ(DataTypeOf<uint16_t>(1), DATA_U16_LE);
    EXPECT_EQ(DataTypeOf<uint16_t>(0), DATA_U16_BE);
    EXPECT_EQ(DataTypeOf<int16_t>(1), DATA_I16_LE);
    EXPECT_EQ(DataTypeOf<int16_t>(0), DATA_I16_BE);
    EXPECT_EQ(DataTypeOf<uint32_t>(1), DATA_U32_LE);
    EXPECT_EQ(DataTypeOf<uint32_t>(0), DATA_U32_BE);
    EXPECT_EQ(DataTypeOf<int32_t>(1), DATA_I32_LE);
    EXPECT_EQ(DataTypeOf<int32_t>(0), DATA_I32_BE);
    // These types have no data type code, so the result must convert to false whatever the flag.
    EXPECT_FALSE(DataTypeOf<int8_t>(1));
    EXPECT_FALSE(DataTypeOf<int64_t>(1));
    EXPECT_FALSE(DataTypeOf<uint64_t>(1));
}

TEST(RequestPrefsTest, ModesAreComparedUnsigned) {
    struct Case {
        int32_t field;
        RequestMode mode;
    } cases[] = {{0, REQUEST_BUFFER_ONLY}, {1, REQUEST_DISPLAY_ONLY}, {2, REQUEST_BUFFER_AND_DISPLAY},
                 {3, REQUEST_BUFFER_ONLY}, {-1, REQUEST_BUFFER_ONLY}, {INT32_MIN, REQUEST_BUFFER_ONLY}};
    // As an unsigned number -1 is 4294967295, so negative fields land with the too-large ones and
    // fall back to buffer only.
    for (const auto& c : cases) {
        RequestPrefs request{};
        request.request_mode = c.field;
        EXPECT_EQ(ModeOf(request), c.mode) << c.field;
    }
}

TEST(LookupTableListTest, DefaultTablesAreTheHighByteAndItsInverse) {
    const LookupTableList list;
    const auto first = list.Table(0);
    const auto second = list.Table(1);
    // For 0x1234 the first table gives 0x12 = 18 and the second 255 - 18 = 237.
    for (uint32_t s : {0u, 255u, 256u, 0x1234u, 0xFFFFu}) {
        EXPECT_EQ((*first)[s], s >> 8) << s;
        EXPECT_EQ((*second)[s], 255 - (s >> 8)) << s;
    }
}

TEST(LookupTableListTest, AReplacementReachesOnlyLaterReaders) {
    LookupTableList list;
    const auto held = list.Table(0);
    auto mine = std::make_shared<LookupTable>();
    mine->fill(7);
    list.Replace(0, mine);
    EXPECT_EQ((*held)[0x4000], 0x40);  // the earlier reader's table is still whole
    EXPECT_EQ((*list.Table(0))[0x4000], 7);
    EXPECT_EQ((*list.Table(1))[0x4000], 255 - 0x40);
}

TEST(LookupTableListTest, BadIndexOrMissingTableIsRefused) {
    LookupTableList list;
    auto expect_refused = [](auto&& call, const char* detail) {
        try {
            call();
            ADD_FAILURE() << detail;
        } catch (const ZoErrorMessage& e) {
            EXPECT_EQ(e.code, INVALID_ARGUMENTS);
            EXPECT_EQ(e.detail, detail);
        }
    };
    expect_refused([&] { list.Table(2); }, "lookup table index is invalid");
    expect_refused([&] { list.Replace(2, std::make_shared<LookupTable>()); }, "lookup table index is invalid");
    expect_refused([&] { list.Replace(1, nullptr); }, "lookup table is missing");
    // The refused null replacement must leave table 1 as it was: entry 0 is still 255 - 0.
    EXPECT_EQ((*list.Table(1))[0], 255);
}

}  // namespace
}  // namespace zolvo
