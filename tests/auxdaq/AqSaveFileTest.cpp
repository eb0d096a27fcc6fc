// The auxiliary save file: what a save writes byte for byte, the round trip, and loads of
// crafted files, hostile ones included (run under AddressSanitizer, a write past a slot or the
// area fails the test).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "auxdaq/AqImageBuffer.h"
#include "core/ZoErrorMessage.h"
#include "tests/auxdaq/AqSimFixture.h"
#include "tests/auxdaq/FakeFetch.h"

namespace zolvo::aqtest {
namespace {

// Checks the save file in both directions: files written by a buffer are compared with bytes built
// here, and files built here are loaded into a buffer. A file is this identifier followed by one
// record per image, made of seven lines of text and then the raw samples. The fixture gives each
// test a temporary folder and wraps saving and loading so that a thrown failure comes back as a
// value beside the image count. Loads take their slot size from the first image in the file, which
// decides how many of the later ones can be held.
constexpr const char* kIdentifier = "ZolvoImagingLib_AcqirisDAQSaveFile";

// Stream buffer iterators copy the bytes as they are, whitespace included. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The byte count and the burst mark are passed as text, so a test can write values that disagree
// with the samples or are not valid.
std::string Header(int64_t width, int64_t length, int64_t code, int64_t seconds, int64_t microseconds,
                   const std::string& bytes, const std::string& burst = "0") {
    // A new stream takes the global locale, so this must not run while a test has a grouping
    // locale installed.
    std::ostringstream text;
    text << width << '\n' << length << '\n' << code << '\n' << seconds << '\n' << microseconds << '\n'
         << bytes << '\n' << burst << '\n';
    return text.str();
}

// An image of the file: its header and `data_bytes` bytes of value `fill`.
std::string ImageRecord(int64_t width, int64_t length, int64_t code, size_t data_bytes, char fill = 1,
                        const std::string& burst = "0") {
    // The data size is independent of width and length, which lets a record promise more or fewer
    // samples than it carries.
    return Header(width, length, code, 100, 200, std::to_string(data_bytes), burst) + std::string(data_bytes, fill);
}

class AqSaveFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake = FakeFetch{};
        std::string pattern = (std::filesystem::temp_directory_path() / "zolvo-aqsave-XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable storage.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path Write(const std::string& bytes) {
        // Numbered names keep several files of one test apart.
        const std::filesystem::path path = folder / ("file" + std::to_string(++files) + ".aq");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // when its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static void Fill(AqImageBuffer& buffer, int images, int32_t countdown = -1) {
        // One countdown runs through all the images of a call. A failed assertion leaves this
        // helper only; the calling test carries on.
        for (int i = 0; i < images; ++i) ASSERT_EQ(buffer.FetchImage(&FetchFromFake, 1, countdown, 0), NO_ERROR);
    }
    static ZoErrorMessage Load(AqImageBuffer& buffer, const std::filesystem::path& path, int32_t& count) {
        // Preset to -1, so a load that never sets the count shows up, even where 0 is expected.
        count = -1;
        return FailureOf([&] { buffer.LoadBufferFromFile(path, count); });
    }
    static ZoErrorMessage Save(AqImageBuffer& buffer, const std::filesystem::path& path, int32_t& count) {
        count = -1;
        return FailureOf([&] { buffer.SaveBufferToFile(path, false, &count); });
    }

    std::filesystem::path folder;
    int files = 0;
};

TEST_F(AqSaveFileTest, ThreeImagesSaveAndLoadBack) {
    fake.ascans = 1000;
    fake.ascan_length = 1024;
    fake.format = 0;  // signed samples: DATA_I16_LE
    // 16 MiB holds eight images of 2,048,000 bytes, so the three fetched below all stay.
    AqImageBuffer source(nullptr, 16);
    source.SetGeometry(1000, 1'024'000);
    Fill(source, 1);
    Fill(source, 1, 1);  // a burst of one
    Fill(source, 1);
    // Processing runs on another thread and can still change the samples, so the test waits for it
    // before saving and comparing.
    ASSERT_TRUE(Eventually([&] { return source.ImagesPostProcessed() == 3; }));
    const std::filesystem::path path = folder / "three.aq";
    int32_t count = 0;
    ASSERT_EQ(Save(source, path, count), ZoErrorMessage());
    EXPECT_EQ(count, 3);

    const std::string file = ReadFile(path);
    std::string expected = kIdentifier;
    for (uint32_t n = 1; n <= 3; ++n) {
        const std::shared_ptr<BaseImage> image = source.image_table.FindImage(n);
        // Code 8 stands for signed little-endian samples, and the size line is 1000 * 1024 * 2
        // bytes.
        expected += Header(1000, 1024, 8, image->seconds, image->microseconds, "2048000", n == 2 ? "1" : "0");
        expected.append(static_cast<const char*>(image->GetData()), 2'048'000);
    }
    ASSERT_EQ(file.size(), expected.size());
    // Compared as a truth value, so a mismatch does not print some six megabytes.
    EXPECT_TRUE(file == expected) << "identifier, seven lines and the samples of each image";

    // The loading buffer may differ in size from the saving one and needs no geometry beforehand.
    // 8 MiB gives four slots here, enough for three images.
    AqImageBuffer loaded(nullptr, 8);
    ASSERT_EQ(Load(loaded, path, count), ZoErrorMessage());
    EXPECT_EQ(count, 3);
    EXPECT_EQ(loaded.image_table.Newest(), 3u);
    for (uint32_t n = 1; n <= 3; ++n) {
        const std::shared_ptr<BaseImage> was = source.image_table.FindImage(n);
        const std::shared_ptr<BaseImage> is = loaded.image_table.FindImage(n);
        EXPECT_EQ(is->number, static_cast<int32_t>(n));
        EXPECT_EQ(is->seconds, was->seconds);
        EXPECT_EQ(is->microseconds, was->microseconds);
        EXPECT_EQ(is->burst_record, n == 2);
        EXPECT_EQ(is->GetDataType(), DATA_I16_LE);
        EXPECT_EQ(std::memcmp(is->GetData(), was->GetData(), 2'048'000), 0) << n;
    }
    // Loading a burst image does not put the buffer into the burst state.
    EXPECT_EQ(loaded.GetBufferState(), STATE_NORMAL);
}

TEST_F(AqSaveFileTest, AfterTheRingWrapsASaveHoldsTheNewestImagesAndSaysSo) {
    AqImageBuffer source(nullptr, 1);
    // Set before the first fetch, so no image has a mean written over its samples.
    source.enface_end.store(0);
    source.SetGeometry(kAscans, kAscans * kAscanLength * 8);  // four slots
    Fill(source, 6);
    const std::filesystem::path path = folder / "wrapped.aq";
    int32_t count = 0;
    // This failure is a warning: the file has been written and the count is valid.
    EXPECT_EQ(Save(source, path, count),
              ZoErrorMessage(DATA_INCOMPLETE, "Warning: only partial burst record data saved.", 0));
    EXPECT_EQ(count, 4);

    AqImageBuffer loaded(nullptr, 1);
    loaded.enface_end.store(0);
    ASSERT_EQ(Load(loaded, path, count), ZoErrorMessage());
    EXPECT_EQ(count, 4);
    // Saved numbers are not kept. Images 3 to 6 come back as 1 to 4, hence n + 2 for the sample
    // expected.
    for (uint32_t n = 1; n <= 4; ++n) {
        const auto* samples = static_cast<const int16_t*>(loaded.image_table.FindImage(n)->GetData());
        EXPECT_EQ(samples[3 * kAscanLength + 5], FakeFetch::Sample(n + 2, 3, 5)) << "image " << n + 2 << " saved";
    }
}

TEST_F(AqSaveFileTest, SavingUsesTheClassicLocaleWhateverTheHostSet) {
    struct Grouping : std::numpunct<char> {
        char do_thousands_sep() const override { return ','; }
        // The character of value 3 asks for groups of three digits, so a stream that follows the
        // global locale would write 1000 as 1,000.
        std::string do_grouping() const override { return "\3"; }
    };
    fake.ascans = 1000;
    fake.ascan_length = 16;
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(1000, 16'000);
    Fill(buffer, 1);
    // The new locale owns the facet and deletes it. The locale that was in force is returned and
    // kept for restoring.
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Grouping));
    const std::filesystem::path path = folder / "locale.aq";
    int32_t count = 0;
    const ZoErrorMessage saved = Save(buffer, path, count);
    const ZoErrorMessage loaded = Load(buffer, path, count);
    // Restored before the checks, so that they and later tests run under the usual locale.
    std::locale::global(before);
    EXPECT_EQ(saved, ZoErrorMessage());
    EXPECT_EQ(loaded, ZoErrorMessage());
    // The identifier is 34 characters long, so this is where the first record starts: width,
    // length and type code, without a separator.
    EXPECT_EQ(ReadFile(path).substr(34, 10), "1000\n16\n5\n");
}

TEST_F(AqSaveFileTest, SaveFailures) {
    AqImageBuffer buffer(nullptr, 1);
    buffer.SetGeometry(kAscans, kAscans * kAscanLength);
    Fill(buffer, 2);
    int32_t count = 0;
    EXPECT_EQ(Save(buffer, folder / "no-such-folder" / "x.aq", count), ZoErrorMessage(FILE_CREATE_FAILED, "(bare)", 0));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "no-such-folder")) << "no folder is made";
    // On Linux this device opens normally but fails writes as if the disk were full, which
    // separates a write error from a failed creation. Hosts without it skip the check.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(Save(buffer, "/dev/full", count), ZoErrorMessage(FILE_WRITE_ERROR, "(bare)", 0));
    }
}

// Loads of crafted files: the result, its detail, and what the buffer holds afterwards. The
// buffer holds two images of its own before each load.
TEST_F(AqSaveFileTest, Loads) {
    const std::string id = kIdentifier;
    const size_t small = 10 * 16 * 2;        // 10 A-scans of 16 samples
    const size_t quarter = 128 * 1024 * 2;   // 256 KiB: 4 slots in 1 MiB
    const std::string big_then_small = [&] {
        // The first image sets slots of 128 KiB, eight in all. The 21 images come to only about
        // 134 KiB of samples, but each takes a whole slot, so the load stops after eight and keeps
        // them.
        std::string file = id + ImageRecord(64, 1024, 8, 64 * 1024 * 2);  // 128 KiB: 8 slots
        for (int i = 0; i < 20; ++i) file += ImageRecord(10, 16, 8, small);
        return file;
    }();
    // A newest of 0 means that the buffer's own images were dropped and none replaced them. A
    // newest of 2 can also mean two loaded images; the count tells the two apart, being 0 when
    // nothing was loaded. A bad first header leaves the buffer untouched, while an unsupported
    // type is found after it has been emptied. Images read before a later bad record stay.
    struct Case {
        const char* name;
        std::string bytes;
        ZoErrorMessage result;
        uint32_t newest;  // after the load: 2 means untouched
        int32_t count;
    } cases[] = {
        {"three images", id + ImageRecord(10, 16, 8, small) + ImageRecord(10, 16, 8, small, 2) +
                             ImageRecord(10, 16, 5, small, 3), {}, 3, 3},
        {"another identifier", "ZolvoImagingLib_AcqirisDAQSaveFilf" + ImageRecord(10, 16, 8, small),
         {INCORRECT_FILE_TYPE, "(bare)", 0}, 2, 0},
        {"ten bytes", "ZolvoImagi", {INCORRECT_FILE_TYPE, "(bare)", 0}, 2, 0},
        {"an empty file", "", {INCORRECT_FILE_TYPE, "(bare)", 0}, 2, 0},
        {"the identifier alone", id, {}, 2, 0},
        {"type code 9", id + ImageRecord(10, 16, 9, small), {DATA_TYPE_NOT_SUPPORTED, "", 0}, 0, 0},
        {"type code -1", id + ImageRecord(10, 16, -1, small), {DATA_TYPE_NOT_SUPPORTED, "", 0}, 0, 0},
        {"big-endian codes read little-endian", id + ImageRecord(10, 16, 4, small) + ImageRecord(10, 16, 1, small),
         {}, 2, 2},
        {"8-bit samples", id + ImageRecord(10, 16, 0, small / 2), {}, 1, 1},
        {"last image cut short", id + ImageRecord(10, 16, 8, small) + ImageRecord(10, 16, 8, small) +
                                     ImageRecord(10, 16, 8, small).substr(0, 100),
         {FILE_READ_ERROR, "Incomplete image data read.", 0}, 2, 2},
        {"burst record 2", id + ImageRecord(10, 16, 8, small, 1, "2"),
         {FILE_READ_ERROR, "Image parameters not read.", 0}, 0, 0},
        {"data bytes above 32 bits", id + Header(10, 16, 8, 1, 2, "3000000000") + std::string(small, 1), {}, 1, 1},
        {"more than the slots hold", id + [&] {
             // Five images of 256 KiB need 1.25 MiB, more than the whole area. Here the load keeps
             // none, unlike the case of many small images.
             std::string images;
             for (int i = 0; i < 5; ++i) images += ImageRecord(128, 1024, 8, quarter);
             return images;
         }(), {FILE_READ_ERROR, "Main Image Buffer too small to load this file.", 0}, 0, 0},
        {"an image larger than the area", id + ImageRecord(1024, 1024, 8, 16),
         {INVALID_ARGUMENTS, "Buffer size must be a factor of 2.", 0}, 0, 0},
        // Hostile headers: refused before anything is written.
        {"negative width", id + ImageRecord(-1, 16, 8, small), {FILE_READ_ERROR, "Image parameters not read.", 0}, 2, 0},
        {"no samples", id + ImageRecord(10, 0, 8, small), {FILE_READ_ERROR, "Image parameters not read.", 0}, 2, 0},
        {"2^31 samples", id + ImageRecord(65536, 32768, 8, small), {FILE_READ_ERROR, "Image parameters not read.", 0},
         2, 0},
        {"32-bit samples", id + ImageRecord(10, 16, 6, small * 2),
         {DATA_TYPE_NOT_SUPPORTED, "Samples wider than 16 bits do not fit the image slots.", 0}, 0, 0},
        {"a later image larger than the first", id + ImageRecord(10, 16, 8, small) + ImageRecord(20, 16, 8, small * 2),
         {FILE_READ_ERROR, "Image larger than the first image of the file.", 0}, 1, 1},
        {"a later image with a negative width", id + ImageRecord(10, 16, 8, small) + ImageRecord(-5, 16, 8, small),
         {FILE_READ_ERROR, "Image parameters not read.", 0}, 1, 1},
        {"more small images than slots", big_then_small,
         {BUFFER_TOO_SMALL, "Warning: partial load; resize main image buffer to load entire file.", 0}, 8, 8},
    };
    for (const Case& c : cases) {
        // A new buffer for each case, because a load replaces both the geometry and the images.
        AqImageBuffer buffer(nullptr, 1);
        buffer.SetGeometry(kAscans, kAscans * kAscanLength);
        fake = FakeFetch{};
        Fill(buffer, 2);
        int32_t count = 0;
        EXPECT_EQ(Load(buffer, Write(c.bytes), count), c.result) << c.name;
        EXPECT_EQ(buffer.image_table.Newest(), c.newest) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        // The state must be back to normal after failed loads as well.
        EXPECT_EQ(buffer.GetBufferState(), STATE_NORMAL) << c.name;
    }
    AqImageBuffer buffer(nullptr, 1);
    int32_t count = 0;
    EXPECT_EQ(Load(buffer, folder / "absent.aq", count), ZoErrorMessage(FILE_OPEN_FAILED, "(bare)", 0));
    EXPECT_EQ(count, 0);
}

TEST_F(AqSaveFileTest, ALoadedImageKeepsItsHeaderAndGetsItsMean) {
    const std::string id = kIdentifier;
    std::string samples;
    // Two A-scans of 16 samples whose value is their own index, low byte first: 64 bytes in all.
    for (int a = 0; a < 2; ++a)
        for (int j = 0; j < 16; ++j) samples += std::string{static_cast<char>(j), 0};
    AqImageBuffer buffer(nullptr, 1);
    // The range is set before loading because the mean is worked out during the load; the checks
    // below read it without waiting.
    buffer.enface_start.store(2);
    buffer.enface_end.store(10);
    int32_t count = 0;
    // Type code 4 is loaded as signed little-endian, and the bytes are not swapped.
    ASSERT_EQ(Load(buffer, Write(id + Header(2, 16, 4, 7, 8, "64", "1") + samples), count), ZoErrorMessage());
    const std::shared_ptr<BaseImage> image = buffer.image_table.FindImage(1);
    EXPECT_EQ(image->GetDataType(), DATA_I16_LE);
    EXPECT_EQ(image->width, 2);
    EXPECT_EQ(image->ascan_length, 16);
    EXPECT_EQ(image->seconds, 7);
    EXPECT_EQ(image->microseconds, 8);
    EXPECT_TRUE(image->burst_record);
    const auto* data = static_cast<const int16_t*>(image->GetData());
    // The mean takes the place of sample 0. Samples 2 to 9 add up to 44, and the divisor is the
    // end of the range, 10, not the eight samples in it, so the result is 4.
    EXPECT_EQ(data[0], (2 + 3 + 4 + 5 + 6 + 7 + 8 + 9) / 10);
    // Element 16 is sample 0 of the second A-scan, which gets its own mean.
    EXPECT_EQ(data[16], data[0]);
    EXPECT_EQ(data[15], 15);
    // A range ending beyond the A-scan ends with it.
    buffer.enface_end.store(760);
    ASSERT_EQ(Load(buffer, Write(id + Header(2, 16, 8, 7, 8, "64") + samples), count), ZoErrorMessage());
    // The end is cut from 760 to 16, and the divisor with it: samples 2 to 15 add up to 119, and
    // 119 / 16 gives 7.
    EXPECT_EQ(static_cast<const int16_t*>(buffer.image_table.FindImage(1)->GetData())[0], (2 + 15) * 14 / 2 / 16);
    // A range wholly outside the A-scan leaves the image without a mean, and the load goes on.
    buffer.enface_start.store(20);
    ASSERT_EQ(Load(buffer, Write(id + Header(2, 16, 8, 7, 8, "64") + samples), count), ZoErrorMessage());
    // Sample 0 keeps the value from the file, which is 0.
    EXPECT_EQ(static_cast<const int16_t*>(buffer.image_table.FindImage(1)->GetData())[0], 0);
}

TEST_F(AqSaveFileTest, ALoadReportsItsStartAndEnd) {
    struct Events {
        std::mutex mutex;
        std::vector<uint32_t> seen;
        // Static, so that it can serve as a plain callback; the user pointer leads back to the
        // object. The mutex is needed because events may arrive on another thread while the test
        // reads the list.
        static void Record(uint32_t event, void* user) {
            auto* self = static_cast<Events*>(user);
            std::lock_guard lock(self->mutex);
            self->seen.push_back(event);
        }
        std::vector<uint32_t> Seen() {
            // Returns a copy made under the lock, so the caller never looks at a list that is
            // still growing.
            std::lock_guard lock(mutex);
            return seen;
        }
    } events;
    const std::string id = kIdentifier;
    const std::string image = ImageRecord(10, 16, 8, 320);
    AqImageBuffer buffer(nullptr, 1);
    buffer.daq_callback.Set(&Events::Record, &events);
    int32_t count = 0;
    ASSERT_EQ(Load(buffer, Write(id + image + image), count), ZoErrorMessage());
    // The second record is cut 28 bytes into its samples, after a 22-byte header. A load that
    // fails part way must still report its end.
    EXPECT_EQ(Load(buffer, Write(id + image + image.substr(0, 50)), count).code, FILE_READ_ERROR);
    // Events can arrive after the load has returned, so the test waits for all four before
    // comparing their order.
    ASSERT_TRUE(Eventually([&] { return events.Seen().size() == 4; }));
    EXPECT_EQ(events.Seen(),
              (std::vector<uint32_t>{FILE_LOAD_STARTED, FILE_LOAD_FINISHED, FILE_LOAD_STARTED, FILE_LOAD_FINISHED}));
}

}  // namespace
}  // namespace zolvo::aqtest
