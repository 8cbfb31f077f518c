// The passes for any effect (label mechanics): the program's own feedback
// pass (updateFeedbackBuffer, linked from src/scene.cpp) writes one record
// per particle into the target, the effect's step as this test computes it
// with its own pass, nothing after them, nothing to the framebuffer, and
// leaves no capture state behind; its draw pass (drawGL) draws the source,
// then exchanges the buffers. In the running program every frame's target
// holds the effect's step applied once more to the initial records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app.h"
#include "effectstep.h"
#include "feedback_pass.h"
#include "programrun.h"

namespace {

TEST(FeedbackPass, WritesOneRecordPerParticleAndNothingElse) {
    const std::vector<float> initial = initialRecords();
    ParticleBuffer source(initial), target(std::vector<float>{});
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
    // The test's own pass of the effect's program, at the same uniforms.
    EXPECT_EQ(recordsHash(after.data(), particleBytes()), effectStepDigests(1).at(0))
        << "the program's pass gives another first step than the effect's step at rest";
}

// What the pass leaves behind: no rasteriser discard for the draw pass, no
// buffer bound for capture (a reset re-specifies it on WebGL 2), no array
// buffer, the attribute arrays off; and no GL error.
TEST(FeedbackPass, LeavesNoCaptureStateBehind) {
    ParticleBuffer source(initialRecords()), target(std::vector<float>{});
    ASSERT_EQ(feedbackPass(source, target), static_cast<GLuint>(kParticleCount));
    GLint captureBinding = -1, arrayBinding = -1, array0 = -1, array1 = -1;
    glGetIntegerv(GL_TRANSFORM_FEEDBACK_BUFFER_BINDING, &captureBinding);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &array0);
    glGetVertexAttribiv(1, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &array1);
    EXPECT_EQ(glIsEnabled(GL_RASTERIZER_DISCARD), GL_FALSE) << "rasteriser discard left on";
    EXPECT_EQ(captureBinding, 0) << "a buffer left bound for capture";
    EXPECT_EQ(arrayBinding, 0) << "an array buffer left bound";
    EXPECT_EQ(array0, GL_FALSE) << "attribute array 0 left enabled";
    EXPECT_EQ(array1, GL_FALSE) << "attribute array 1 left enabled";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The draw pass draws the buffer it is given with the render program and
// leaves the records alone, then the buffers exchange roles and the frame
// clock reads SDL's tick count.
TEST(DrawPass, DrawsTheSourceThenExchangesTheBuffers) {
    ensureProgramScene();
    const std::vector<float> initial = initialRecords();
    ParticleBuffer source(initial), target(std::vector<float>{});
    vbo = source.id;
    tbo = target.id;
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    const Uint32 before = SDL_GetTicks();
    drawGL(window, particleProg, vbo, kRefWidth, kRefHeight);
    const Uint32 after = SDL_GetTicks();
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLuint points = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &points);
    glDeleteQueries(1, &query);
    EXPECT_EQ(points, static_cast<GLuint>(kParticleCount)) << "points drawn";
    EXPECT_EQ(vbo, target.id) << "the target is not the next source";
    EXPECT_EQ(tbo, source.id) << "the source is not the next target";
    EXPECT_TRUE(lastFrameTick >= before && lastFrameTick <= after)
        << "frame clock " << lastFrameTick << ", SDL's ticks " << before << " to " << after;
    const std::vector<float> read = source.read();
    EXPECT_EQ(std::memcmp(read.data(), initial.data(), particleBytes()), 0) << "the draw pass changed the records";
    EXPECT_EQ(damagedSentinelWords(read), 0);
    GLint arrayBinding = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBinding);
    EXPECT_EQ(arrayBinding, 0) << "an array buffer left bound";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A feedback program that copies the records and puts every point in the
// middle of the viewport, in front of the cleared depth, with a white
// fragment: the effect's own program need not place its points anywhere, so
// only this one shows whether the pass discards the rasteriser's output. It
// has none of the pass's uniforms: the pass's glUniform calls on it are
// errors that set nothing, cleared after the pass.
GLuint pointInTheMiddleProgram() {
    static const GLuint program = buildCaptureProgram(
        TF_SHADER_PRELUDE
        "in vec4 feedback_data_1;\n"
        "in vec4 feedback_data_2;\n"
        "out vec4 feedback_data_1_out;\n"
        "out vec4 feedback_data_2_out;\n"
        "void main() {\n"
        "    feedback_data_1_out = feedback_data_1;\n"
        "    feedback_data_2_out = feedback_data_2;\n"
        "    gl_Position = vec4(0.0, 0.0, -0.5, 1.0);\n"
        "    gl_PointSize = 4.0;\n"
        "}\n",
        TF_SHADER_PRELUDE
        "out vec4 colour;\n"
        "void main() { colour = vec4(1.0); }\n",
        {"feedback_data_1_out", "feedback_data_2_out"}, kRecordAttributes);
    return program;
}

// With rasteriser discard on, the pass leaves colour, depth and the sample
// count untouched: with the effect's own program and with one that places
// every point in view.
TEST(FeedbackPass, LeavesTheFramebufferUntouched) {
    ensureProgramScene();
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
    glGenQueries(1, &samples);

    const struct {
        const char* name;
        GLuint program;
    } programs[] = {{"the effect's feedback program", 0}, {"a program placing every point in view", pointInTheMiddleProgram()}};
    for (const auto& p : programs) {
        glViewport(0, 0, kW, kH);
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glClearDepth(0.625);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        ParticleBuffer source(initialRecords()), target(std::vector<float>{});
        glBeginQuery(GL_SAMPLES_PASSED, samples);
        ASSERT_EQ(feedbackPass(source, target, p.program), static_cast<GLuint>(kParticleCount)) << p.name;
        glEndQuery(GL_SAMPLES_PASSED);
        while (glGetError() != GL_NO_ERROR) {
        }
        GLuint passed = 1;
        glGetQueryObjectuiv(samples, GL_QUERY_RESULT, &passed);
        EXPECT_EQ(passed, 0u) << p.name << ": samples that reached the framebuffer";

        std::vector<unsigned char> pixels(kW * kH * 4);
        std::vector<float> depths(kW * kH);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        glReadPixels(0, 0, kW, kH, GL_DEPTH_COMPONENT, GL_FLOAT, depths.data());
        int changed = 0;
        for (int px = 0; px < kW * kH; ++px) {
            const unsigned char* c = &pixels[px * 4];
            const bool same = c[0] == 64 && c[1] == 128 && c[2] == 191 && c[3] == 255 &&
                              std::fabs(depths[px] - 0.625f) < 1e-6f;
            if (!same && ++changed <= 3)
                ADD_FAILURE() << p.name << ": pixel " << px % kW << "," << px / kW
                              << ": expected (64, 128, 191, 255) depth 0.625, got (" << int(c[0]) << ", " << int(c[1])
                              << ", " << int(c[2]) << ", " << int(c[3]) << ") depth " << depths[px];
        }
        EXPECT_EQ(changed, 0) << p.name;
        glDisable(GL_DEPTH_TEST);
    }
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
