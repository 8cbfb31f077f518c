// The frame-log reader on lines in the probe's format (probe.c), written
// here by hand with the values they must read back as.
#include <gtest/gtest.h>

#include <cstdio>

#include "framelog.h"
#include "testsupport.h"

namespace {

// A line that ends after the two record values is complete: with no key=value tail, the optional
// fields must keep their defaults and no context is asked for.
TEST(FrameLog, ReadsTheLegacyPart) {
    FrameLine f;
    ASSERT_TRUE(parseFrameLine("frame 12 0.250000 error 0x502 records 0.119999997 -1", &f));
    EXPECT_EQ(f.frame, 12);
    EXPECT_EQ(f.seconds, 0.25);
    // The error is parsed as hexadecimal, with its 0x prefix.
    EXPECT_EQ(f.error, 0x502u);
    // Exact comparison works because the parsed text and the literal round to the same float.
    EXPECT_EQ(f.first, 0.119999997f);
    EXPECT_EQ(f.last, -1.0f);
    EXPECT_EQ(f.count, -1);
    EXPECT_FALSE(f.hasRecords);
    EXPECT_EQ(f.hash, "");
    EXPECT_FALSE(f.hasState);
}

// One line with most of the optional keys. The paired values differ on purpose, as in
// fres=1280,720 against rres=640,360, so a key stored in its neighbour's field makes the test
// fail.
TEST(FrameLog, ReadsRecordsHashAndState) {
    const std::string line =
        "frame 2 0.089235 error 0x0 records 0.5 7 count=3 first=0.5,1,2,3,4,5,6,7 last=7,6,5,4,3,2,1,0.25 "
        "hash=85c0655ab9383303 tick=424 vp=0,0,1280,720 lastvp=1,2,3,4 ftime=0.00424000015 rtime=0.423999995 "
        "fres=1280,720 rres=640,360 fmouse=0.5,0.25 rmouse=- driver=x11 context=glx";
    FrameLine f;
    ASSERT_TRUE(parseFrameLine(line, &f));
    EXPECT_EQ(f.count, 3);
    ASSERT_TRUE(f.hasRecords);
    for (int i = 0; i < 8; ++i) {
        // The first record counts up and the last counts down, with 0.5 at the start of one and
        // 0.25 at the end of the other, so swapped records or a shifted component show up.
        EXPECT_EQ(f.firstRecord[i], i == 0 ? 0.5f : float(i)) << i;
        EXPECT_EQ(f.lastRecord[i], i == 7 ? 0.25f : float(7 - i)) << i;
    }
    EXPECT_EQ(f.hash, "85c0655ab9383303");
    EXPECT_TRUE(f.hasState);
    EXPECT_TRUE(f.hasTick);
    EXPECT_EQ(f.tick, 424u);
    EXPECT_EQ(f.viewport[2], 1280);
    EXPECT_EQ(f.viewport[3], 720);
    EXPECT_EQ(f.lastViewport[0], 1);
    EXPECT_EQ(f.lastViewport[3], 4);
    EXPECT_TRUE(f.feedbackTime.set);
    EXPECT_EQ(f.feedbackTime.value[0], 0.00424000015f);
    EXPECT_EQ(f.renderTime.value[0], 0.423999995f);
    EXPECT_EQ(f.renderResolution.value[0], 640.0f);
    EXPECT_EQ(f.renderResolution.value[1], 360.0f);
    EXPECT_EQ(f.feedbackMouse.value[1], 0.25f);
    // rmouse is "-" in the line, which must read as not set.
    EXPECT_FALSE(f.renderMouse.set);
    EXPECT_EQ(f.driver, "x11");
    EXPECT_EQ(f.context, "glx");
    EXPECT_EQ(f.text, line);
}

// Number and seconds alone make a complete line; the digest fields have to stay at their defaults
// even though the digest form is tried first.
TEST(FrameLog, ReadsTheFrameOnlyLine) {
    FrameLine f;
    ASSERT_TRUE(parseFrameLine("frame 7 1.500000", &f));
    EXPECT_EQ(f.frame, 7);
    EXPECT_EQ(f.seconds, 1.5);
    EXPECT_EQ(f.digest, "");
    EXPECT_EQ(f.bytes, -1);
    EXPECT_FALSE(f.hasState);
}

TEST(FrameLog, ReadsTheDigestLine) {
    FrameLine f;
    ASSERT_TRUE(parseFrameLine("frame 4 digest 00ff00ff12345678 bytes 1600000", &f));
    EXPECT_EQ(f.frame, 4);
    // The digest is kept as text, so its leading zeros survive.
    EXPECT_EQ(f.digest, "00ff00ff12345678");
    EXPECT_EQ(f.bytes, 1600000);
    // `hash` belongs to the frame log's hash= key and must stay empty for a digest line.
    EXPECT_EQ(f.hash, "");
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in the list.
struct RejectCase {
    const char* name;
    const char* line;
};

class Rejects : public ::testing::TestWithParam<RejectCase> {};

// The cases fail at different points. The empty line matches no field. "recor" stops the full form
// after three of its five fields. The cut state has a tick but no context. In "frame 7 1.5 and
// more" the frame-only form reads 11 of 20 characters, and the full form then finds no "error".
TEST_P(Rejects, LinesThatAreNoCompleteFrame) {
    FrameLine f;
    EXPECT_FALSE(parseFrameLine(GetParam().line, &f)) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    FrameLog, Rejects,
    ::testing::Values(RejectCase{"empty", ""}, RejectCase{"cut_in_the_legacy_part", "frame 3 0.1 error 0x0 recor"},
                      RejectCase{"cut_in_the_state", "frame 3 0.1 error 0x0 records 1 1 tick=5 vp=0,0,1,1 ftime=0"},
                      RejectCase{"not_a_frame", "driver=x11 glx=1 egl=0"},
                      RejectCase{"digest_without_size", "frame 4 digest 00ff00ff12345678"},
                      RejectCase{"frame_only_with_more", "frame 7 1.5 and more"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

TEST(FrameLog, LeavesOutALineStillBeingWritten) {
    const std::string path = tempDir() + "/frames.log";
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The third line lacks both its second record value and its line end, as if the writer had
    // been caught halfway.
    std::fputs("frame 1 0.0 error 0x0 records 1 1\nframe 2 0.1 error 0x0 records 2 2\nframe 3 0.2 error 0x0 records 3", file);
    // Closing flushes the text to disk before the reader opens the file.
    std::fclose(file);
    const std::vector<FrameLine> frames = readFrameLog(path);
    // An ASSERT, because the next check indexes frames[1].
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].frame, 2);
    EXPECT_EQ(frameLines(path), 2u);
}

}  // namespace
