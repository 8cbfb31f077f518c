// The program's records frame by frame, for any effect: the probe dumps the
// buffer each of the first frames' feedback passes captured into, and this
// process runs the effect's own feedback program once on known records with
// the uniforms the program set in that frame (from the frame log). Frame 1
// must be the step of the initial records, and every later frame the step of
// the frame before: the first upload, the feedback pass and the exchange of
// the two buffers, whatever the step is.
#include <gtest/gtest.h>

#include "effect.h"
#include "programrun.h"

namespace {

constexpr int kFrames = 5;

TEST(RecordSteps, EachFrameIsTheEffectsStepOfTheFrameBefore) {
    RunOptions options;
    options.dumpFrames = kFrames;
    options.tag = "records";
    ProgramRun run(options);
    ASSERT_NE(run.waitForWindow(60), 0u) << run.describe();
    ASSERT_TRUE(run.waitForFrames(kFrames, 60)) << run.describe();
    run.close();
    ASSERT_EQ(run.waitForEnd(60), 0) << run.describe();

    EXPECT_EQ(checkSteps(run, kFrames), "");
}

}  // namespace
