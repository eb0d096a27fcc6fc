/*
 * Checks how ClampRequest turns the rows and columns a caller asks for into a range that lies
 * inside an image. A stub image supplies only the width, the A-scan length and whether the data is
 * compressed; Clamp runs one request through it and returns the five fields the rule may change. A
 * table pins exact results, while the extreme and random tests check only that the range is inside
 * and not empty. The last test covers images without any A-scans or samples, where no such range
 * exists and the request must be refused unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "core/BaseImage.h"
#include "core/ContiguousImage.h"
#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

// An image whose only behaviour is whether it is compressed: the crop rule reads nothing
// else of the derived class.
class HeaderOnlyImage final : public BaseImage {
public:
    // The sizes are stored unchecked, so a test can also build images of zero or negative size.
    HeaderOnlyImage(int32_t w, int32_t l, bool compressed) : compressed_(compressed) {
        width = w;
        ascan_length = l;
    }
    // Throwing instead of returning a dummy makes a test fail if the crop rule ever starts to call
    // one of these.
    std::unique_ptr<BaseImage> Crop(RequestPrefs&) const override { throw NOT_IMPLEMENTED; }
    std::unique_ptr<UntypedContiguousImage> BeginAverage(void*, uint64_t, const RequestPrefs&) const override {
        throw NOT_IMPLEMENTED;
    }
    std::unique_ptr<UntypedContiguousImage> Convert(void*, uint64_t, const RequestPrefs&, const LookupTableList&,
                                                    int32_t) const override {
        throw NOT_IMPLEMENTED;
    }
    void Accumulate(void*, uint64_t, const RequestPrefs&) const override { throw NOT_IMPLEMENTED; }
    void CopyAScan(void*, uint32_t, uint32_t, uint32_t) const override { throw NOT_IMPLEMENTED; }
    void ExtractCutPlane(void*, uint32_t, uint32_t, uint32_t) const override { throw NOT_IMPLEMENTED; }
    std::unique_ptr<BaseImage> CloneWithData(void*) const override { throw NOT_IMPLEMENTED; }
    uint32_t GetDataType() const override { return 0; }
    uint32_t GetBytesPerSample() const override { return 1; }
    void* GetData() const override { throw DATA_INCOMPLETE; }
    void SetData(void*) override {}
    bool IsCompressed() const override { return compressed_; }

private:
    bool compressed_;
};

struct Fields {
    int32_t first_row, row_count, first_column, column_count;
    uint8_t jpeg_downsample;
    bool operator==(const Fields&) const = default;
};

// GoogleTest prints a failed comparison through this operator. The downsampling is widened to int
// because a uint8_t would be printed as a character.
std::ostream& operator<<(std::ostream& out, const Fields& f) {
    return out << "rows " << f.first_row << "+" << f.row_count << " columns " << f.first_column << "+" << f.column_count
               << " ds " << int{f.jpeg_downsample};
}

// The request starts zeroed, so the fields not set here are the same for every case.
Fields Clamp(int32_t w, int32_t l, bool compressed, Fields in) {
    RequestPrefs request{};
    request.first_row = in.first_row;
    request.row_count = in.row_count;
    request.first_column = in.first_column;
    request.column_count = in.column_count;
    request.jpeg_downsample = in.jpeg_downsample;
    HeaderOnlyImage(w, l, compressed).ClampRequest(request);
    return {request.first_row, request.row_count, request.first_column, request.column_count, request.jpeg_downsample};
}

// The counts are compared with w - first_row, because first_row + row_count could overflow when w
// is INT32_MAX. A failed ASSERT leaves only this helper, so the caller's loops go on.
void ExpectInside(int32_t w, int32_t l, const Fields& f) {
    ASSERT_GE(f.first_row, 0) << f;
    ASSERT_LT(f.first_row, w) << f;
    ASSERT_GE(f.row_count, 1) << f;
    ASSERT_LE(f.row_count, w - f.first_row) << f;
    ASSERT_GE(f.first_column, 0) << f;
    ASSERT_LT(f.first_column, l) << f;
    ASSERT_GE(f.column_count, 1) << f;
    ASSERT_LE(f.column_count, l - f.first_column) << f;
}

TEST(ClampRequestTest, Cases) {
    // One negative field turns all four into ten-thousandths of the image size. First column -5000
    // of 1024 gives 512, and a first row of 2000 among such fields gives 200 of 1000. A count
    // states the part cut off the end: -2500 of 1000 rows leaves 750. The product is truncated in
    // floating point, so -660 of 1000 leaves 933 and not 934, and -3 of 10000 columns starts at 2
    // and not 3.
    struct Case {
        const char* name;
        int32_t w, l;
        bool compressed;
        // For compressed images counts are rounded down to a multiple of two to the power of the
        // downsampling: with 2, counts 7 and 9 become 4 and 8. A 3 becomes 0, which means the
        // rest, and those 90 rows are not rounded again. A downsampling of 33 rounds like 1,
        // giving 6 and 8, but the field itself keeps 33.
        Fields in, out;
    } cases[] = {
        {"all zero is the whole image", 100, 200, false, {0, 0, 0, 0, 0}, {0, 100, 0, 200, 0}},
        {"first row past the end", 100, 200, false, {105, 0, 0, 0, 0}, {99, 1, 0, 200, 0}},
        {"row count beyond the rest", 100, 200, false, {10, 500, 20, 500, 0}, {10, 90, 20, 180, 0}},
        {"counts inside are kept", 100, 200, false, {10, 89, 20, 179, 0}, {10, 89, 20, 179, 0}},
        {"negative first column makes all four fractions",
         300,
         1024,
         false,
         {0, 0, -5000, 0, 0},
         {0, 300, 512, 512, 0}},
        {"a quarter cut off the end", 1000, 64, false, {0, -2500, 0, 0, 0}, {0, 750, 0, 64, 0}},
        {"truncation boundary of the double form", 1000, 64, false, {0, -660, 0, 0, 0}, {0, 933, 0, 64, 0}},
        {"a tiny fraction truncates", 10, 10000, false, {0, 0, -3, 0, 0}, {0, 10, 2, 9998, 0}},
        {"non-negative fields count as fractions too", 1000, 100, false, {2000, 0, 0, -1000, 0}, {200, 800, 0, 90, 0}},
        {"fractions adding above one give the rest", 1000, 64, false, {-6000, -6000, 0, 0, 0}, {600, 400, 0, 64, 0}},
        {"compressed counts round down to 4", 100, 200, true, {0, 7, 0, 9, 2}, {0, 4, 0, 8, 2}},
        {"a count rounded to 0 means the rest", 100, 200, true, {10, 3, 0, 0, 2}, {10, 90, 0, 200, 2}},
        {"downsampling is cleared for plain images", 100, 200, false, {0, 7, 0, 9, 2}, {0, 7, 0, 9, 0}},
        {"downsampling 33 acts as 1", 100, 200, true, {0, 7, 0, 9, 33}, {0, 6, 0, 8, 33}},
        {"one by one image", 1, 1, false, {5, 5, -7, 5, 0}, {0, 1, 0, 1, 0}},
        {"most negative field", 100, 200, false, {0, 0, INT32_MIN, 0, 0}, {0, 100, 199, 1, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(Clamp(c.w, c.l, c.compressed, c.in), c.out) << c.name;
}

TEST(ClampRequestTest, ExtremeFieldsAlwaysLandInside) {
    // The values sit on the edges of the rule: -10000 is the whole image as a fraction, -10001
    // lies just beyond it, and INT32_MIN has no positive counterpart in 32 bits.
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -10001, -10000, -1, 0, 1, 10000, INT32_MAX};
    // With INT32_MAX as the size, a product of size and fraction does not fit 32 bits. Four sizes
    // with nine values for each of four fields make 26244 requests.
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 2048}, {1000, 1}, {INT32_MAX, INT32_MAX}};
    for (auto [w, l] : sizes)
        for (int32_t a : values)
            for (int32_t b : values)
                for (int32_t c : values)
                    for (int32_t d : values) ExpectInside(w, l, Clamp(w, l, false, {a, b, c, d, 0}));
}

TEST(ClampRequestTest, RandomRequestsAlwaysLandInside) {
    // The fixed seed repeats the same requests in each run, so a failure can be reproduced.
    std::mt19937 random(11);
    // A quarter of the values are any 32-bit number and a quarter lie in -10000..10000, the range
    // of fractions. The other half lie in -100..4899, close to the image sizes of 1..4096, where
    // counts and edges meet.
    auto field = [&]() -> int32_t {
        switch (random() % 4) {
            case 0: return static_cast<int32_t>(random());
            case 1: return static_cast<int32_t>(random() % 20001) - 10000;
            default: return static_cast<int32_t>(random() % 5000) - 100;
        }
    };
    for (int i = 0; i < 20000; ++i) {
        const auto w = static_cast<int32_t>(1 + random() % 4096);
        const auto l = static_cast<int32_t>(1 + random() % 4096);
        const Fields in{field(), field(), field(), field(), static_cast<uint8_t>(random() % 40)};
        ExpectInside(w, l, Clamp(w, l, random() % 2 == 0, in));
    }
}

TEST(ClampRequestTest, AnImageWithoutAScansOrSamplesIsRefusedUntouched) {
    for (auto [w, l] : {std::pair{0, 100}, {100, 0}, {-1, 100}, {0, 0}}) {
        // A downsampling of 2 on a plain image would normally be cleared to 0. That it survives
        // shows that the size is checked before any field is changed.
        RequestPrefs request{};
        request.first_row = 3;
        request.jpeg_downsample = 2;
        try {
            HeaderOnlyImage(w, l, false).ClampRequest(request);
            ADD_FAILURE() << w << "x" << l;
        } catch (const ZoErrorMessage& e) {
            EXPECT_EQ(e.code, DATA_INCOMPLETE);
            EXPECT_EQ(e.detail, "image has no A-scans or samples");
        }
        EXPECT_EQ(request.first_row, 3);
        EXPECT_EQ(request.jpeg_downsample, 2);
    }
}

}  // namespace
}  // namespace zolvo
