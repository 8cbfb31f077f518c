// Long runs without waiting for them: the probe shifts SDL's tick count
// (TF_PROBE_TICKS_OFFSET, wrapping at 2^32 as SDL's 32-bit counter does), so
// that a run of a few seconds crosses 2^31 ms (the sign bit of a 32-bit
// count) or the wrap of the counter to 0. In every frame the time uniforms
// must be the previous frame's tick count converted as an unsigned value:
// seconds for the render program, a hundredth of that for the feedback
// program; never negative, no sign flip past 2^31 ms, near 0 again after the
// wrap. Nothing else may change: every frame captures all the records and
// none starts them again, no GL error, the size and mouse uniforms stay put,
// and the close request ends the program with status 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "runhelpers.h"

namespace {

constexpr uint64_t kTwo31 = 1ull << 31;
constexpr uint64_t kTwo32 = 1ull << 32;

struct LongRunCase {
    const char* name;
    uint64_t boundary;  // 2^31 or 2^32 ms
    uint32_t lead;      // SDL's tick count starts this many ms before the boundary
    bool wraps;         // false: crosses 2^31 ms; true: crosses the wrap to 0
};

void PrintTo(const LongRunCase& c, std::ostream* os) { *os << c.name; }

// The time uniforms as the program must compute them from a tick count, in
// single precision.
float renderSeconds(uint32_t tick) {
    volatile float ms = static_cast<float>(tick);
    return ms / 1000.0f;
}
float feedbackSeconds(uint32_t tick) {
    volatile float ms = static_cast<float>(tick);
    return ms / 100000.0f;
}

// True once the run has gone 1.5 s past the boundary it is meant to cross.
bool pastBoundary(const LongRunCase& c, uint32_t offset, uint32_t tick) {
    if (c.wraps) return tick < offset && tick >= 1500;
    return tick >= kTwo31 + 1500;
}

class LongRun : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(LongRun, TimeUniformsFollowTheUnsignedTickCount) {
    const LongRunCase& c = GetParam();
    const std::string display = startXvfb(1280, 720);
    // The run must start on the near side of the boundary to cross it. On a
    // loaded machine start-up can take longer than the lead; then the run is
    // repeated with a lead four times as long (at most twice).
    uint32_t offset = 0, lead = c.lead, startTick = 0;
    std::string tooSlow;
    std::vector<FrameLine> frames;
    for (int attempt = 0; attempt < 3; ++attempt, lead *= 4) {
        offset = uint32_t(c.boundary - lead);
        RunOptions options;
        options.display = display;
        options.tag = "longrun";
        options.env["TF_PROBE_TICKS_OFFSET"] = std::to_string(offset);
        ProgramRun run(options);
        const unsigned long window = run.waitForWindow(60);
        ASSERT_NE(window, 0u) << c.name << ": no window; stdout:\n" << tail(run.child.outPath);
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::vector<FrameLine> log = run.frames();
                return !running(run.child) ||
                       (log.size() >= 5 && log.back().hasTick && pastBoundary(c, offset, log.back().tick));
            },
            90 + lead / 1000.0))
            << c.name << ": the run did not get 1.5 s past the boundary in 5 frames or more\n" << tail(run.frameLog);
        ASSERT_TRUE(running(run.child)) << c.name << ": ended by itself, status " << run.child.status << "\nstderr:\n"
                                        << tail(run.child.errPath);
        run.close();
        ASSERT_NE(run.waitForEnd(60), -1) << c.name << ": the close request did not end the program";
        EXPECT_EQ(run.child.status, 0) << c.name << "\nstderr:\n" << tail(run.child.errPath);

        frames = run.frames();
        ASSERT_GE(frames.size(), 3u) << run.describe();
        ASSERT_TRUE(frames[1].hasTick) << frames[1].text;
        startTick = frames[1].tick;
        if (startTick >= offset && (c.wraps || startTick < kTwo31)) break;
        tooSlow += "  lead " + std::to_string(lead) + " ms: the first frame ended at tick " + std::to_string(startTick) +
                   ", " + std::to_string(uint32_t(startTick - offset)) + " ms after SDL_Init\n";
    }
    ASSERT_TRUE(startTick >= offset && (c.wraps || startTick < kTwo31))
        << c.name << ": start-up always took longer than the lead before the boundary:\n" << tooSlow;

    // The first frame runs before any tick was read: both times are 0.
    const FrameLine& first = frames.front();
    EXPECT_FALSE(first.hasTick) << first.text;
    EXPECT_TRUE(first.renderTime.set && first.renderTime.value[0] == 0.0f) << first.text;
    EXPECT_TRUE(first.feedbackTime.set && first.feedbackTime.value[0] == 0.0f) << first.text;

    long drops = 0, pastSign = 0, afterWrap = 0;
    float previous = 0.0f;
    for (size_t i = 1; i < frames.size(); ++i) {
        const FrameLine& f = frames[i];
        ASSERT_TRUE(f.hasTick && f.renderTime.set && f.feedbackTime.set) << f.text;
        const float renderTime = f.renderTime.value[0], feedbackTime = f.feedbackTime.value[0];
        std::ostringstream where;
        where << c.name << ", frame " << f.frame << ", tick " << f.tick << ": ";
        EXPECT_EQ(renderTime, renderSeconds(f.tick))
            << where.str() << "render time " << renderTime << ", expected " << renderSeconds(f.tick);
        EXPECT_EQ(feedbackTime, feedbackSeconds(f.tick))
            << where.str() << "feedback time " << feedbackTime << ", expected " << feedbackSeconds(f.tick);
        EXPECT_NEAR(feedbackTime * 100.0, renderTime, 1e-6 * renderTime + 1e-6)
            << where.str() << "the feedback time is not a hundredth of the render time";
        EXPECT_GE(renderTime, 0.0f) << where.str();
        EXPECT_GE(feedbackTime, 0.0f) << where.str();
        if (f.tick >= kTwo31) {
            ++pastSign;
            EXPECT_GT(renderTime, 2147483.0f) << where.str() << "sign flip past 2^31 ms";
            EXPECT_GE(renderTime, renderSeconds(uint32_t(kTwo31))) << where.str();
        }
        if (renderTime < previous) {
            ++drops;
            // Only the wrap may take the time back, and then to near 0.
            EXPECT_TRUE(c.wraps) << where.str() << "time went back from " << previous << " to " << renderTime;
            EXPECT_LT(renderTime, 5.0f) << where.str() << "after the wrap the time should start near 0";
            EXPECT_GT(previous, (kTwo32 - 5000) / 1000.0f) << where.str() << "the drop came before the wrap";
        }
        if (c.wraps && f.tick < offset) ++afterWrap;
        previous = renderTime;

        // Nothing else changes.
        EXPECT_TRUE(f.viewport[2] == 1280 && f.viewport[3] == 720) << f.text;
        EXPECT_TRUE(f.renderResolution.value[0] == 1280.0f && f.renderResolution.value[1] == 720.0f) << f.text;
        EXPECT_TRUE(f.feedbackResolution.value[0] == 1280.0f && f.feedbackResolution.value[1] == 720.0f) << f.text;
        EXPECT_TRUE(f.renderMouse.value[0] == 0.5f && f.renderMouse.value[1] == 0.5f) << f.text;
        EXPECT_TRUE(f.feedbackMouse.value[0] == 0.5f && f.feedbackMouse.value[1] == 0.5f) << f.text;
        if (HasFailure()) break;  // the first wrong frame tells enough
    }
    if (c.wraps) {
        EXPECT_EQ(drops, 1) << c.name << ": expected one drop, at the wrap";
        EXPECT_GT(afterWrap, 0);
    } else {
        EXPECT_EQ(drops, 0);
        EXPECT_GT(pastSign, 0) << c.name << ": no frame past 2^31 ms";
    }

    for (const FrameLine& f : frames) EXPECT_EQ(f.error, 0u) << c.name << ": GL error flag in frame " << f.frame;
    EXPECT_EQ(checkRecords(frames), "") << c.name;

    std::cout << "[ figures  ] " << c.name << ": lead " << lead << " ms" << (tooSlow.empty() ? "" : " (after slower starts)")
              << ", " << frames.size() << " frames, ticks " << startTick << " to " << frames.back().tick
              << ", render time " << frames[1].renderTime.value[0] << " to " << frames.back().renderTime.value[0]
              << " s" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Clock, LongRun,
                         ::testing::Values(LongRunCase{"past_2_31_ms", kTwo31, 2000, false},
                                           LongRunCase{"across_the_wrap", kTwo32, 3000, true}),
                         [](const ::testing::TestParamInfo<LongRunCase>& info) { return info.param.name; });

}  // namespace
