/*
 * Checks how two equally long 16-bit arrays are stored in one file and read back, and which error
 * each tested failure gives. The fixture gives a test its own folder and raw byte access, so the
 * file format is checked against literal bytes and not only by a round trip. The failure tests
 * fill the arrays or files with known values first and look at them again afterwards, because a
 * refused call must change neither. They also tell two kinds of exception apart: a bare ZoErr
 * code, and a ZoErrorMessage that carries a code and a detail text.
 */
#include "core/ArrayPairFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "core/ZoErrorMessage.h"

namespace zolvo {
namespace {

namespace fs = std::filesystem;

class ArrayPairFileTest : public ::testing::Test {
protected:
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders.
    void SetUp() override {
        dir = fs::temp_directory_path() / ("zolvo-arraypair-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void WriteBytes(const fs::path& path, std::vector<uint8_t> bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<uint8_t> ReadBytes(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing or unreadable file gives an empty vector here, not an error, so a comparison
        // with expected bytes fails instead.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path dir;
};

TEST_F(ArrayPairFileTest, ThreeAndThreeValuesMakeATwelveByteLittleEndianFile) {
    // The values cover sign and byte order: -2 is 0xFFFE and becomes FE FF, 300 is 0x012C and
    // becomes 2C 01, and -32768 is 0x8000 and becomes 00 80.
    std::vector<int16_t> first{1, -2, 300}, second{-32768, 32767, 0};
    WriteArrayPair(first, second, dir / "PrimTrig.bin");
    EXPECT_EQ(ReadBytes(dir / "PrimTrig.bin"),
              (std::vector<uint8_t>{1, 0, 0xFE, 0xFF, 0x2C, 1, 0, 0x80, 0xFF, 0x7F, 0, 0}));
    // One array starts with a single value and the other empty, so the read has to resize both and
    // replace old contents.
    std::vector<int16_t> a{9}, b;
    ReadArrayPair(a, b, dir / "PrimTrig.bin");
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
}

TEST_F(ArrayPairFileTest, OddHalvesIgnoreTheirLastByte) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::vector<int16_t> first, second;
    } cases[] = {
        // 14 bytes: half 7, three values each from bytes 0..5 and 7..12; bytes 6 and 13 unused.
        {{1, 0, 2, 0, 3, 0, 0xEE, 4, 0, 5, 0, 6, 0, 0xEE}, {1, 2, 3}, {4, 5, 6}},
        {{}, {}, {}},
        {{7, 0, 0xEE}, {}, {}},
        {{7, 0, 8, 0}, {7}, {8}},
    };
    // Each half is the file size divided by two, rounded down, and only whole values in it count.
    // Three bytes give halves of one byte, so both arrays end up empty. The 42 put in beforehand
    // would show if a read left old values behind.
    for (const auto& c : cases) {
        WriteBytes(dir / "t.bin", c.bytes);
        std::vector<int16_t> a{42}, b{42};
        ReadArrayPair(a, b, dir / "t.bin");
        EXPECT_EQ(a, c.first) << c.bytes.size();
        EXPECT_EQ(b, c.second) << c.bytes.size();
    }
}

// A throw of the other exception type would not match its catch and would fail the test, so the
// type is checked along with the code.
TEST_F(ArrayPairFileTest, FailuresLeaveTheArraysAndFilesAlone) {
    std::vector<int16_t> a{1}, b{2};
    try {
        ReadArrayPair(a, b, dir / "missing.bin");
        FAIL();
    } catch (ZoErr code) {
        EXPECT_EQ(code, FILE_OPEN_FAILED);
    }
    EXPECT_EQ(a, std::vector<int16_t>{1});
    EXPECT_EQ(b, std::vector<int16_t>{2});

    try {
        WriteArrayPair(a, b, dir / "no-such-folder" / "SecoTrig.bin");
        FAIL();
    } catch (ZoErr code) {
        EXPECT_EQ(code, FILE_CREATE_FAILED);
    }

    try {
        WriteArrayPair({1, 2}, {3}, dir / "uneven.bin");
        FAIL();
    } catch (const ZoErrorMessage& m) {
        EXPECT_EQ(m.code, INVALID_ARGUMENTS);
    }
    // The lengths must be compared before the file is opened for writing, or an empty file would
    // be left here.
    EXPECT_FALSE(fs::exists(dir / "uneven.bin"));
}

// A folder where the table file should be opens, but cannot be read.
TEST_F(ArrayPairFileTest, AFolderInPlaceOfTheFileIsAReadError) {
    fs::create_directory(dir / "PrimTrig.bin");
    std::vector<int16_t> a{1}, b{2};
    try {
        ReadArrayPair(a, b, dir / "PrimTrig.bin");
        FAIL();
    } catch (const ZoErrorMessage& m) {
        EXPECT_EQ(m.code, FILE_READ_ERROR);
        EXPECT_EQ(m.detail, (dir / "PrimTrig.bin").string());
    }
    EXPECT_EQ(a, std::vector<int16_t>{1});
    EXPECT_EQ(b, std::vector<int16_t>{2});
    try {
        WriteArrayPair(a, b, dir / "PrimTrig.bin");
        FAIL();
    } catch (ZoErr code) {
        EXPECT_EQ(code, FILE_CREATE_FAILED);
    }
}

// A relative path names a file in the working directory, which is never a table file's place.
TEST_F(ArrayPairFileTest, RelativePathsAreRefused) {
    const fs::path relative = "PrimTrig.bin";
    const fs::path working = fs::current_path();
    // Moving into the folder makes the relative name point to an existing, well-formed file. The
    // refusal must then come from the form of the path and not from a missing file.
    fs::current_path(dir);
    WriteBytes(dir / "PrimTrig.bin", {1, 0, 2, 0});
    std::vector<int16_t> a{1}, b{2};
    struct Case {
        ZoErr code;
        const char* detail;
        std::function<void()> call;
    } cases[] = {
        {FILE_OPEN_FAILED, "\"PrimTrig.bin\" is not an absolute path", [&] { ReadArrayPair(a, b, relative); }},
        {FILE_CREATE_FAILED, "\"PrimTrig.bin\" is not an absolute path", [&] { WriteArrayPair({7}, {8}, relative); }},
        {FILE_CREATE_FAILED, "\"sub/SecoTrig.bin\" is not an absolute path",
         [&] { WriteArrayPair({7}, {8}, "sub/SecoTrig.bin"); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no throw, expected " << c.code;
        } catch (const ZoErrorMessage& m) {
            EXPECT_EQ(m.code, c.code);
            EXPECT_EQ(m.detail, c.detail);
        }
    }
    // The working directory belongs to the whole process, so it is put back before TearDown
    // removes the folder.
    fs::current_path(working);
    EXPECT_EQ(a, std::vector<int16_t>{1});
    // Had the refused write gone through, the values 7 and 8 would stand here.
    EXPECT_EQ(ReadBytes(dir / "PrimTrig.bin"), (std::vector<uint8_t>{1, 0, 2, 0}));
}

// On Linux /dev/full can be opened for writing, but writes to it fail for lack of space. Buffered
// output may report this only when it is flushed, so the writer has to check after that too.
TEST_F(ArrayPairFileTest, AFullDiskIsAWriteErrorNotSuccess) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    try {
        WriteArrayPair(std::vector<int16_t>(4096, 1), std::vector<int16_t>(4096, 2), "/dev/full");
        FAIL();
    } catch (const ZoErrorMessage& m) {
        EXPECT_EQ(m.code, FILE_WRITE_ERROR);
    }
}

}  // namespace
}  // namespace zolvo
