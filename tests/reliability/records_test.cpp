// The program's records frame by frame, for any effect: the probe dumps the
// buffer each of the first frames' feedback passes captured into, and this
// process runs the effect's own feedback program once on known records with
// the uniforms the program set in that frame (from the frame log). Frame 1
// must be the step of the initial records, and every later frame the step of
// the frame before: the first upload, the feedback pass and the exchange of
// the two buffers, whatever the step is.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "effect.h"
#include "effectstep.h"
#include "programrun.h"

namespace {

constexpr int kFrames = 5;

// "" when equal bit for bit, else how many floats differ and the first few.
std::string difference(const std::vector<float>& expected, const std::vector<float>& actual) {
    if (expected.size() != actual.size())
        return std::to_string(actual.size()) + " floats, expected " + std::to_string(expected.size());
    std::ostringstream text;
    size_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        if (std::memcmp(&expected[i], &actual[i], sizeof(float)) == 0) continue;
        if (wrong++ < 4)
            text << "\n  record " << i / 8 << ", component " << i % 8 << ": expected " << expected[i] << ", got "
                 << actual[i];
    }
    return wrong == 0 ? "" : std::to_string(wrong) + " of " + std::to_string(expected.size()) + " floats differ" +
                                 text.str();
}

TEST(Records, EachFrameIsTheEffectsStepOfTheFrameBefore) {
    RunOptions options;
    options.dumpFrames = kFrames;
    options.tag = "records";
    ProgramRun run(options);
    ASSERT_NE(run.waitForWindow(60), 0u) << run.describe();
    ASSERT_TRUE(run.waitForFrames(kFrames, 60)) << run.describe();
    run.close();
    ASSERT_EQ(run.waitForEnd(60), 0) << run.describe();

    const std::vector<FrameLine> frames = run.frames();
    ASSERT_GE(frames.size(), static_cast<size_t>(kFrames)) << run.frameLog;
    std::vector<float> before = initialRecords();
    for (int n = 1; n <= kFrames; ++n) {
        const FrameLine& f = frames[static_cast<size_t>(n - 1)];
        ASSERT_EQ(f.frame, n) << f.text;
        ASSERT_TRUE(f.feedbackTime.set && f.feedbackMouse.set && f.feedbackResolution.set)
            << "frame " << n << ": the feedback pass's uniforms are not all in the log\n  " << f.text;
        EXPECT_EQ(f.count, kParticleCount) << "frame " << n << ": records captured\n  " << f.text;
        const std::vector<float> captured = run.dumpedRecords(n);
        ASSERT_EQ(captured.size(), static_cast<size_t>(kParticleCount) * 8)
            << "frame " << n << ": the dump " << run.dumpDir << "/records-" << n << ".bin";
        const std::vector<float> expected = effectStep(before, f.feedbackTime.value[0], f.feedbackMouse.value,
                                                       f.feedbackResolution.value);
        EXPECT_EQ(difference(expected, captured), "")
            << "frame " << n << ": the captured records against the effect's step of "
            << (n == 1 ? std::string("the initial records") : "frame " + std::to_string(n - 1) + "'s records")
            << " (dumps in " << run.dumpDir << ")";
        before = captured;
    }
}

}  // namespace
