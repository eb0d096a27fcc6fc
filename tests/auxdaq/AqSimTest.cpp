// The simulated VISA library and digitizer driver: what the library's tests rely on them for.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/aqssoct/AqSsoctSim.h"

namespace {

// Calls the simulated VISA search and digitizer driver directly, to pin down the behaviour that
// the library's tests build on. The search helper collects the matching names and closes what it
// opened, so a count of open objects can expose a leak. The digitizer tests start from a reset
// simulator, open one session, release images by hand, fetch them, and compare the samples with
// the simulator's formula. Error paths are checked for what they leave untouched as well as for
// their status.
std::vector<std::string> Found(const char* expression) {
    std::vector<std::string> names;
    uint32_t manager = 0, list = 0, count = 0;
    char name[256] = {};
    EXPECT_EQ(viOpenDefaultRM(&manager), AQSIM_VISA_SUCCESS);
    if (viFindRsrc(manager, expression, &list, &count, name) == AQSIM_VISA_SUCCESS) {
        // The search call itself delivers the first name and the loop fetches the rest. When
        // nothing matches there is no list to close, and the result is empty.
        names.push_back(name);
        while (viFindNext(list, name) == AQSIM_VISA_SUCCESS) names.push_back(name);
        EXPECT_EQ(names.size(), count);
        EXPECT_EQ(viClose(list), AQSIM_VISA_SUCCESS);
    }
    EXPECT_EQ(viClose(manager), AQSIM_VISA_SUCCESS);
    return names;
}

class AqSimulatorTest : public ::testing::Test {
protected:
    // The simulator's state belongs to the whole process, and tests here leave their session open.
    // The reset has to drop it, or the next open would be answered as busy.
    void SetUp() override { AqSim_Reset(); }

    // Opens the instrument and configures 4 A-scans of 8 samples.
    uint32_t Open() {
        uint32_t session = 0;
        EXPECT_EQ(AqSsoct_InitWithOptions("PXI3::0::0::INSTR", 0, 0, "", &session), AQSIM_SUCCESS);
        // Configured before the start below. One image is 4 * 8 = 32 samples, the size that the
        // fetch capacities in the tests are chosen around.
        EXPECT_EQ(AqSsoct_ImageConfigure(session, 8, 8, 4, 0, 1, 10, 0, 2), AQSIM_SUCCESS);
        EXPECT_EQ(AqSsoct_AScanStart(session), AQSIM_SUCCESS);
        return session;
    }
};

TEST_F(AqSimulatorTest, VisaMatchesTheExpressionAsAGlob) {
    AqSimVisa_SetResources("PXI3::0::0::INSTR\nPXI::INSTR\nUSB0::1::INSTR\nPXI12::4::INSTR\nPXI1::INSTRX");
    // The question mark must take one character and the whole name must match. "PXI::INSTR" drops
    // out because too little is left for "::INSTR" once a colon is taken, and "PXI1::INSTRX"
    // because of its last letter.
    EXPECT_EQ(Found("PXI?*::INSTR"), (std::vector<std::string>{"PXI3::0::0::INSTR", "PXI12::4::INSTR"}));
    EXPECT_EQ(Found("*::INSTR"), (std::vector<std::string>{"PXI3::0::0::INSTR", "PXI::INSTR", "USB0::1::INSTR",
                                                            "PXI12::4::INSTR"}));
    EXPECT_TRUE(Found("GPIB?*").empty());
    EXPECT_EQ(AqSimVisa_OpenObjects(), 0);
}

TEST_F(AqSimulatorTest, AFetchWritesNoMoreThanItsCapacity) {
    const uint32_t session = Open();
    struct Case {
        int64_t capacity;
        int64_t written;
    } cases[] = {{32, 32}, {20, 20}, {64, 32}, {0, 0}};
    for (const Case& c : cases) {
        // Samples are masked to 15 bits and so can't be negative, which makes -7 a sure sign of an
        // element the fetch didn't write.
        std::vector<int16_t> out(64, -7);
        int64_t written = -1, ascans = -1, time = 0;
        int32_t format = -1, bytes = -1, length = -1, report = -1;
        AqSim_MakeImagesReady(1);
        ASSERT_EQ(AqSsoct_FetchImageInt16(session, "Channel1", 4, c.capacity, out.data(), &written, &format, &bytes,
                                          &length, &report, &ascans, &time),
                  AQSIM_SUCCESS);
        EXPECT_EQ(written, c.written) << c.capacity;
        for (int64_t i = 0; i < 64; ++i) {
            const int64_t image = AqSim_ImagesDelivered();
            // Index 19 is A-scan 2, sample 3, so in image 2 it holds 62 + 14 + 3 = 79. From the
            // written count on, the filler must still be there.
            const int16_t expected = i < c.written ? static_cast<int16_t>((image * 31 + (i / 8) * 7 + i % 8) & 0x7FFF) : -7;
            ASSERT_EQ(out[size_t(i)], expected) << "capacity " << c.capacity << ", sample " << i;
            if (i < c.written) {
                ASSERT_EQ(out[size_t(i)], AqSim_Sample(image, i / 8, i % 8));
            }
        }
        // The reported geometry stays that of the full image, 4 A-scans of 8 samples, even when
        // the capacity cut the data short. Only the written count tells how much arrived.
        EXPECT_EQ((std::vector<int64_t>{ascans, length, format, bytes, report}), (std::vector<int64_t>{4, 8, 8, 2, 0}));
    }
}

TEST_F(AqSimulatorTest, AnInjectedStatusDoesNothingElse) {
    const uint32_t session = Open();
    AqSim_MakeImagesReady(1);
    // Applies to one call: the first fetch returns -77 without touching its outputs or using up
    // the waiting image, and the second gets that image. Both calls are logged.
    AqSim_InjectStatus("AqSsoct_FetchImageInt16", -77, 1);
    std::vector<int16_t> out(32, -7);
    int64_t written = -1, ascans = -1, time = -1;
    int32_t format = -1, bytes = -1, length = -1, report = -1;
    EXPECT_EQ(AqSsoct_FetchImageInt16(session, "Channel1", 4, 32, out.data(), &written, &format, &bytes, &length,
                                      &report, &ascans, &time),
              -77);
    EXPECT_EQ((std::vector<int64_t>{written, ascans, format, length}), (std::vector<int64_t>{-1, -1, -1, -1}));
    EXPECT_EQ(out[0], -7);
    EXPECT_EQ(AqSsoct_FetchImageInt16(session, "Channel1", 4, 32, out.data(), &written, &format, &bytes, &length,
                                      &report, &ascans, &time),
              AQSIM_SUCCESS)
        << "the image waited";
    EXPECT_EQ(AqSimLog_CountOf("AqSsoct_FetchImageInt16"), 2);
}

TEST_F(AqSimulatorTest, ErrorTexts) {
    struct Case {
        int32_t status;
        int32_t result;
        const char* text;
    } cases[] = {
        {AQSIM_ERROR_CALIBRATION_REQUIRED, AQSIM_SUCCESS, "Calibration required."},
        {AQSIM_ERROR_NO_DATA, AQSIM_SUCCESS, "No data available."},
        {AQSIM_ERROR_WITHOUT_TEXT, AQSIM_ERROR_WITHOUT_TEXT, "untouched"},
        {-1, AQSIM_ERROR_WITHOUT_TEXT, "untouched"},
    };
    // A status without a text returns an error and leaves the buffer as it was, so a caller must
    // check the result before reading the text.
    for (const Case& c : cases) {
        char text[256] = "untouched";
        EXPECT_EQ(AqSsoct_error_message(0, c.status, text), c.result) << c.status;
        EXPECT_STREQ(text, c.text);
    }
    // In this mode the text fills all 256 bytes with no terminating zero, so a reader has to bound
    // its length itself. The extra byte holds an X to show that nothing is written past the 256.
    AqSim_SetUnterminatedErrorText(1);
    char text[257];
    text[256] = 'X';
    ASSERT_EQ(AqSsoct_error_message(0, AQSIM_ERROR_BAD_ARGUMENT, text), AQSIM_SUCCESS);
    EXPECT_EQ(std::string(text, 13), "Bad argument.");
    EXPECT_EQ(std::string(text, 256).find('\0'), std::string::npos);
    EXPECT_EQ(text[256], 'X');
}

TEST_F(AqSimulatorTest, OneSessionAtATime) {
    uint32_t first = 0, second = 0;
    ASSERT_EQ(AqSsoct_InitWithOptions("PXI3::0::0::INSTR", 0, 0, "", &first), AQSIM_SUCCESS);
    EXPECT_EQ(AqSsoct_InitWithOptions("PXI3::0::0::INSTR", 0, 0, "", &second), AQSIM_ERROR_RESOURCE_BUSY);
    // An unknown name is reported as not found even while the instrument is taken, so the busy
    // answer applies only to a resource that exists.
    EXPECT_EQ(AqSsoct_InitWithOptions("PXI9::INSTR", 0, 0, "", &second), AQSIM_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(AqSsoct_InitWithOptions("", 0, 0, "", &second), AQSIM_ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(AqSsoct_close(first), AQSIM_SUCCESS);
    EXPECT_EQ(AqSsoct_AScanAbort(first), AQSIM_ERROR_INVALID_SESSION) << "a closed session is gone";
    EXPECT_EQ(AqSsoct_InitWithOptions("PXI3::0::0::INSTR", 0, 0, "", &second), AQSIM_SUCCESS);
    // A new session gets a new number, so a stale handle can't reach it by accident. Of the five
    // attempts only the two that succeeded count as opened.
    EXPECT_NE(second, first);
    EXPECT_EQ(AqSim_SessionsOpened(), 2);
}

TEST_F(AqSimulatorTest, UnknownAttributesAreRefused) {
    uint32_t session = 0;
    ASSERT_EQ(AqSsoct_InitWithOptions("PXI3::0::0::INSTR", 0, 0, "", &session), AQSIM_SUCCESS);
    EXPECT_EQ(AqSsoct_SetAttributeViInt32(session, "", 1150015, 1), AQSIM_SUCCESS);
    EXPECT_EQ(AqSsoct_SetAttributeViInt32(session, "", 1150016, 1), AQSIM_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(AqSsoct_SetAttributeViString(session, "ControlIO4", 1150042, "x"), AQSIM_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(AqSsoct_ConfigureChannel(session, "Channel3", 1.0, 0.0), AQSIM_ERROR_BAD_ARGUMENT);
    // Differs from the accepted call in Open() only in its first value, 7 instead of 8, so that
    // value alone causes the refusal.
    EXPECT_EQ(AqSsoct_ImageConfigure(session, 7, 8, 4, 0, 1, 10, 0, 2), AQSIM_ERROR_BAD_ARGUMENT);
}

}  // namespace
