// The template's feedback step pinned (label effect): the shipped feedback
// texts on the real driver, linked as the program links them, add 0.01 to the
// first component and copy the rest. That the running program's frame n holds
// the effect's step applied n times, for any effect and so for these sums, is
// FeedbackPassInProgram (tests/frame/feedback_pass_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "effect.h"
#include "feedback_pass.h"
#include "programrun.h"

namespace {

// The template's step is pinned for any count: the records come from the
// program's own definition.
const int kCount = kParticleCount;

// 0.01 added n times to zero in single precision.
float sumOfSteps(int n) {
    float s = 0.0f;
    for (int k = 0; k < n; ++k) s += 0.01f;
    return s;
}

void expectSentinel(const std::vector<float>& all, const std::string& what) {
    EXPECT_EQ(damagedSentinelWords(all), 0) << what << ": words after the last record overwritten";
}

// ---------------------------------------------------------------------------

class FeedbackPasses : public ::testing::TestWithParam<int> {};

TEST_P(FeedbackPasses, AddOneHundredthPerPassAsSinglePrecisionSums) {
    const int n = GetParam();
    ParticleBuffer a(std::vector<float>(static_cast<size_t>(kCount) * kRecordFloats, 0.0f));
    ParticleBuffer b(std::vector<float>{});
    const ParticleBuffer* source = &a;
    const ParticleBuffer* target = &b;
    for (int pass = 1; pass <= n; ++pass) {
        EXPECT_EQ(feedbackPass(*source, *target), static_cast<GLuint>(kCount)) << "primitives written in pass " << pass;
        std::swap(source, target);
    }
    const std::vector<float> result = source->read();
    const float expected = sumOfSteps(n);
    int wrong = 0;
    for (int r = 0; r < kCount; ++r) {
        const float* rec = &result[static_cast<size_t>(r) * kRecordFloats];
        bool ok = bits(rec[0]) == bits(expected);
        for (int k = 1; k < kRecordFloats; ++k) ok = ok && bits(rec[k]) == 0u;
        if (!ok && ++wrong <= 5)
            ADD_FAILURE() << "after " << n << " passes record " << r << ": expected (" << expected
                          << ", 0, 0, 0 | 0, 0, 0, 0), got (" << rec[0] << ", " << rec[1] << ", " << rec[2] << ", "
                          << rec[3] << " | " << rec[4] << ", " << rec[5] << ", " << rec[6] << ", " << rec[7] << ")";
    }
    EXPECT_EQ(wrong, 0) << "records wrong after " << n << " passes";
    expectSentinel(result, "result buffer");
    expectSentinel(target->read(), "other buffer");
    std::printf("after %d passes: %.9g (0.01 * n = %.9g)\n", n, result[0], 0.01 * n);
}

INSTANTIATE_TEST_SUITE_P(Counts, FeedbackPasses, ::testing::Values(1, 2, 3, 10, 100),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// Components 2..8 are copied bit for bit; the first gains 0.01 in single
// precision, whatever the values.
TEST(FeedbackStep, CarriesEveryOtherComponentUnchanged) {
    const uint32_t patterns[] = {
        0x00000000u, 0x80000000u,  // +0, -0
        0x3f800000u, 0xbf800000u,  // 1, -1
        0x7f7fffffu, 0xff7fffffu,  // largest finite, both signs
        0x00000001u, 0x807fffffu,  // smallest and largest denormal
        0x00800000u,               // smallest normal
        0x7f800000u, 0xff800000u,  // infinities
        0x7fc00000u, 0xffc12345u, 0x7f800001u, 0x7fa5a5a5u,  // quiet and signalling NaNs
        0x48800000u, 0x48000000u,  // 2^18 (stops growing), 2^17 (still grows)
        0xc2c80000u, 0x3c23d70au,  // -100, 0.01
    };
    constexpr int kPatterns = sizeof patterns / sizeof patterns[0];
    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats);
    uint32_t state = 12345u;
    for (size_t k = 0; k < records.size(); ++k) {
        state = state * 1664525u + 1013904223u;
        // Half the words from the list, half arbitrary bit patterns.
        records[k] = fromBits((state >> 31) ? patterns[(state >> 8) % kPatterns] : state * 2654435761u);
    }
    ParticleBuffer source(records), target(std::vector<float>{});
    ASSERT_EQ(feedbackPass(source, target), static_cast<GLuint>(kCount));
    const std::vector<float> result = target.read();
    int wrong = 0;
    for (int r = 0; r < kCount; ++r) {
        for (int k = 0; k < kRecordFloats; ++k) {
            const float in = records[static_cast<size_t>(r) * kRecordFloats + k];
            const float out = result[static_cast<size_t>(r) * kRecordFloats + k];
            bool ok;
            std::string expected;
            if (k == 0) {
                const float sum = in + 0.01f;
                // A NaN stays a NaN; its payload is the arithmetic's business.
                ok = std::isnan(sum) ? std::isnan(out) : bits(out) == bits(sum);
                expected = hex(bits(sum));
            } else {
                ok = bits(out) == bits(in);
                expected = hex(bits(in));
            }
            if (!ok && ++wrong <= 8)
                ADD_FAILURE() << "record " << r << " component " << k + 1 << ": input " << hex(bits(in)) << " (" << in
                              << "), expected " << expected << ", got " << hex(bits(out)) << " (" << out << ")";
        }
    }
    EXPECT_EQ(wrong, 0);
    expectSentinel(result, "target buffer");
}

// The first component stops growing at 2^18 and is never clamped.
TEST(FeedbackStep, FirstComponentFollowsSinglePrecisionAddition) {
    const float values[] = {0.0f, 0.01f, 1.0f, -0.01f, -5.0f, 131072.0f, 262144.0f, 1e30f, -1e30f, 0.99f};
    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats, 0.0f);
    constexpr int kValues = sizeof values / sizeof values[0];
    for (int r = 0; r < kCount; ++r) records[static_cast<size_t>(r) * kRecordFloats] = values[r % kValues];
    ParticleBuffer source(records), target(std::vector<float>{});
    ASSERT_EQ(feedbackPass(source, target), static_cast<GLuint>(kCount));
    const std::vector<float> result = target.read();
    for (int r = 0; r < kValues; ++r) {
        const float expected = values[r] + 0.01f;
        EXPECT_EQ(bits(result[static_cast<size_t>(r) * kRecordFloats]), bits(expected))
            << "input " << values[r] << ": expected " << expected << ", got "
            << result[static_cast<size_t>(r) * kRecordFloats];
    }
    EXPECT_EQ(result[6 * kRecordFloats], 262144.0f) << "2^18 + 0.01 rounds back to 2^18";
    EXPECT_EQ(result[5 * kRecordFloats], 131072.015625f) << "2^17 + 0.01 rounds up to the next float";
}

// Arbitrary values in all four uniforms leave the records as the step says.
TEST(FeedbackStep, UniformsDoNotChangeTheRecords) {
    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats);
    for (size_t k = 0; k < records.size(); ++k) records[k] = static_cast<float>(k % 977) * 0.37f - 100.0f;
    const GLuint program = effectCaptureProgram();
    glUseProgram(program);
    struct Setting {
        float feedback[4], time, mouse[2], resolution[2];
    };
    const Setting settings[] = {
        {{0, 0, 0, 0}, 0.0f, {0.5f, 0.5f}, {1280, 720}},
        {{1e9f, -3.5f, NAN, INFINITY}, 123456.75f, {-7.0f, 1e20f}, {0.0f, -1.0f}},
        {{-1, 2, -3, 4}, -1e-30f, {NAN, 0.25f}, {3.0f, 1e-38f}},
    };
    std::printf("feedback program uniform locations: uniform_feedback %d time %d mouse %d resolution %d\n",
                glGetUniformLocation(program, "uniform_feedback"), glGetUniformLocation(program, "time"),
                glGetUniformLocation(program, "mouse"), glGetUniformLocation(program, "resolution"));
    ParticleBuffer source(records);
    for (const Setting& s : settings) {
        glUseProgram(program);
        glUniform4f(glGetUniformLocation(program, "uniform_feedback"), s.feedback[0], s.feedback[1], s.feedback[2],
                    s.feedback[3]);
        glUniform1f(glGetUniformLocation(program, "time"), s.time);
        glUniform2f(glGetUniformLocation(program, "mouse"), s.mouse[0], s.mouse[1]);
        glUniform2f(glGetUniformLocation(program, "resolution"), s.resolution[0], s.resolution[1]);
        // The program's pass sets its own uniforms: the effect's program
        // runs here with these.
        ParticleBuffer target(std::vector<float>{});
        capture(source.id, target.id, kCount);
        const std::vector<float> result = target.read();
        int wrong = 0;
        for (size_t k = 0; k < static_cast<size_t>(kCount) * kRecordFloats; ++k) {
            const float expected = (k % kRecordFloats == 0) ? records[k] + 0.01f : records[k];
            if (bits(result[k]) != bits(expected) && ++wrong <= 3)
                ADD_FAILURE() << "time " << s.time << ", word " << k << ": expected " << expected << ", got "
                              << result[k];
        }
        EXPECT_EQ(wrong, 0) << "with time " << s.time;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The template's count, initial records and title, as the running program
// shows them: its first frame captured 50,000 records, each the zero record
// after one step, into a window titled "Transform Feedback template".
TEST(TemplateEffect, FiftyThousandZeroRecordsInAWindowTitledTransformFeedbackTemplate) {
    RunOptions options;
    options.records = "full";
    options.dumpFrames = 1;
    options.calls = true;
    options.tag = "template";
    ProgramRun run(options);
    const bool drawn = run.waitForFrames(1, 120);
    ASSERT_TRUE(run.close()) << "no window\n" << run.describe();
    EXPECT_EQ(run.waitForEnd(60), 0) << run.describe();
    ASSERT_TRUE(drawn) << "no frame presented in 120 s\n" << run.describe();

    const std::vector<FrameLine> frames = run.frames();
    ASSERT_FALSE(frames.empty()) << run.describe();
    EXPECT_EQ(frames.front().count, 50000) << "the effect changed: records in the first frame's captured buffer\n  " << frames.front().text;
    const std::vector<float> records = run.dumpedRecords(1);
    ASSERT_EQ(records.size(), 50000u * kRecordFloats) << "the effect changed: floats in " << run.dumpDir << "/records-1.bin";
    int wrong = 0;
    for (size_t r = 0; r < 50000; ++r) {
        const float* rec = &records[r * kRecordFloats];
        bool ok = bits(rec[0]) == bits(0.01f);
        for (int k = 1; k < kRecordFloats; ++k) ok = ok && bits(rec[k]) == 0u;
        if (!ok && ++wrong <= 3)
            ADD_FAILURE() << "the effect changed: frame 1, record " << r << ": expected (0.01, 0, 0, 0 | 0, 0, 0, 0), one step from zeros, "
                          << "got (" << rec[0] << ", " << rec[1] << ", " << rec[2] << ", " << rec[3] << " | " << rec[4]
                          << ", " << rec[5] << ", " << rec[6] << ", " << rec[7] << ")";
    }
    EXPECT_EQ(wrong, 0) << "the effect changed: records of frame 1 that did not start as zeros";

    std::string created;
    for (const std::string& line : run.callLines())
        if (line.rfind("SDL_CreateWindow ", 0) == 0) created = line;
    EXPECT_EQ(created.substr(0, created.find("\" ") + 1), "SDL_CreateWindow \"Transform Feedback template\"")
        << "the effect changed: the window's title, from the call log " << run.callLog;
}

}  // namespace
