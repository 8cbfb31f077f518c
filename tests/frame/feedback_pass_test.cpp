// The feedback pass for any effect (label mechanics): the effect's own
// feedback program fed as the application feeds it writes one record per
// particle into the target, nothing after them, nothing to the framebuffer;
// and in the running program every frame's target holds the effect's step
// applied once more to the initial records, as that program computes it here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "effect.h"
#include "effectstep.h"
#include "feedback_pass.h"
#include "programrun.h"

namespace {

TEST(FeedbackPass, WritesOneRecordPerParticleAndNothingElse) {
    const std::vector<float> initial = initialRecords();
    ParticleBuffer source(initial), target(std::vector<float>{});
    glUseProgram(effectCaptureProgram());
    setFeedbackUniformsAtRest(effectCaptureProgram());
    EXPECT_EQ(feedbackPass(source, target), static_cast<GLuint>(kParticleCount))
        << "primitives written for " << kParticleCount << " particles";
    const std::vector<float> after = target.read();
    EXPECT_EQ(damagedSentinelWords(after), 0) << "words after the last of " << kParticleCount
                                              << " records overwritten in the target";
    const std::vector<float> read = source.read();
    EXPECT_EQ(damagedSentinelWords(read), 0) << "source sentinel";
    int changed = 0;
    for (size_t k = 0; k < initial.size(); ++k)
        if (bits(read[k]) != bits(initial[k])) ++changed;
    EXPECT_EQ(changed, 0) << "words of the source buffer changed by the pass";
    // The model of the running program below reads what this pass writes.
    EXPECT_EQ(recordsHash(after.data(), particleBytes()), effectStepDigests(1).at(0))
        << "the same program and records give another first step";
}

// With rasteriser discard on, the pass leaves colour, depth and the sample
// count untouched.
TEST(FeedbackPass, LeavesTheFramebufferUntouched) {
    effectCaptureProgram();
    constexpr int kW = 64, kH = 48;
    GLuint fbo = 0, colour = 0, depth = 0, samples = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kW, kH);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, kW, kH);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClearDepth(0.625);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);

    ParticleBuffer source(initialRecords()), target(std::vector<float>{});
    glGenQueries(1, &samples);
    glBeginQuery(GL_SAMPLES_PASSED, samples);
    ASSERT_EQ(feedbackPass(source, target), static_cast<GLuint>(kParticleCount));
    glEndQuery(GL_SAMPLES_PASSED);
    GLuint passed = 1;
    glGetQueryObjectuiv(samples, GL_QUERY_RESULT, &passed);
    EXPECT_EQ(passed, 0u) << "samples that reached the framebuffer";

    std::vector<unsigned char> pixels(kW * kH * 4);
    std::vector<float> depths(kW * kH);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glReadPixels(0, 0, kW, kH, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
    int changed = 0;
    for (int p = 0; p < kW * kH; ++p) {
        const unsigned char* c = &pixels[p * 4];
        const bool same = c[0] == 64 && c[1] == 128 && c[2] == 191 && c[3] == 255 && std::fabs(depths[p] - 0.625f) < 1e-6f;
        if (!same && ++changed <= 3)
            ADD_FAILURE() << "pixel " << p % kW << "," << p / kW << ": expected (64, 128, 191, 255) depth 0.625, got ("
                          << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]) << ", " << int(c[3]) << ") depth "
                          << depths[p];
    }
    EXPECT_EQ(changed, 0);
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteQueries(1, &samples);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &fbo);
}

// The running program, its clock held at 0 and without input: the probe
// hashes the whole buffer each frame's feedback pass wrote.
TEST(FeedbackPassInProgram, FrameNHoldsTheEffectsStepAppliedNTimes) {
    constexpr int kFrames = 12;
    ProgramRun run(digestsAtRest("feedback"));
    const bool drawn = run.waitForFrames(kFrames, 120);
    ASSERT_TRUE(run.close()) << "no window\n" << run.describe();
    EXPECT_EQ(run.waitForEnd(60), 0) << run.describe();
    ASSERT_TRUE(drawn) << "fewer than " << kFrames << " frames presented in 120 s\n" << run.describe();

    const std::vector<FrameLine> logged = run.digests();
    ASSERT_GE(logged.size(), static_cast<size_t>(kFrames)) << readFile(run.digestLog);
    const std::vector<std::string> expected = effectStepDigests(static_cast<int>(logged.size()));
    std::string table;
    int wrong = 0;
    for (size_t n = 0; n < logged.size(); ++n) {
        const bool ok = logged[n].frame == static_cast<long>(n + 1) && logged[n].digest == expected[n] &&
                        logged[n].bytes == static_cast<long>(particleBytes());
        if (!ok) ++wrong;
        table += "  frame " + std::to_string(logged[n].frame) + ": " + logged[n].digest + " " +
                 std::to_string(logged[n].bytes) + " bytes, expected " + expected[n] + " " +
                 std::to_string(particleBytes()) + (ok ? "" : "   <- differs") + "\n";
    }
    EXPECT_EQ(wrong, 0) << "frames whose records are not the effect's step applied n times to the initial "
                           "records (digest, bytes):\n"
                        << table;
}

}  // namespace
