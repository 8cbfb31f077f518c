// The feedback step: the shipped feedback texts on the real driver, linked as
// the program links them, and the records of the running program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <sstream>
#include <thread>

#include "capture.h"
#include "effect.h"
#include "testsupport.h"

namespace {

constexpr int kCount = 50000;
// Two vec4s make a record: 8 floats, or 32 bytes, which is the stride the attribute pointers use.
constexpr int kRecordFloats = 8;
constexpr GLsizeiptr kBytes = kCount * kRecordFloats * sizeof(float);  // 1,600,000
// 64 records of 8 floats give 512 guard words behind the particle data.
constexpr int kSentinelRecords = 64;
constexpr uint32_t kSentinel = 0xDEADBEEFu;

// Comparing bit patterns is stricter than comparing floats: it tells -0 from +0, and it lets a NaN
// equal itself, which == does not.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// 0.01 added n times to zero in single precision.
float sumOfSteps(int n) {
    // Each addition rounds to single precision, so the result can differ from 0.01 * n, which does
    // not collect the rounding of every step. The loop has to repeat the shader's additions one by
    // one to match its bits.
    float s = 0.0f;
    for (int k = 0; k < n; ++k) s += 0.01f;
    return s;
}

// The feedback program as the application builds it: attribute locations 0
// and 1, the two outputs captured interleaved.
GLuint feedbackProgram() {
    // Built on the first call and then shared by the tests in this process. The context must exist
    // before the program is compiled, so callers can also rely on this function to have one ready.
    static GLuint program = 0;
    if (program == 0) {
        ensureGLContext();
        program = buildCaptureProgram(feedback_shader, feedback_shader_f, {"feedback_data_1_out", "feedback_data_2_out"},
                                      {{0, "feedback_data_1"}, {1, "feedback_data_2"}});
    }
    return program;
}

// A particle buffer of 50,000 records and a sentinel region after them.
struct ParticleBuffer {
    // Owns one GL buffer for the life of the object. A test keeps the object alive until its last
    // pass and read are done.
    GLuint id = 0;
    explicit ParticleBuffer(const std::vector<float>& records) {
        ensureGLContext();
        std::vector<float> all(records);
        // Whatever the given records do not fill becomes sentinel. With 400,000 floats given, just
        // the 512 guard words are added; with an empty vector the whole buffer is sentinel, so a
        // record that a pass fails to write shows up as a wrong value instead of a plausible zero.
        all.resize(static_cast<size_t>(kCount + kSentinelRecords) * kRecordFloats, fromBits(kSentinel));
        glGenBuffers(1, &id);
        glBindBuffer(GL_ARRAY_BUFFER, id);
        glBufferData(GL_ARRAY_BUFFER, all.size() * sizeof(float), all.data(), GL_DYNAMIC_COPY);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    ~ParticleBuffer() { glDeleteBuffers(1, &id); }
    std::vector<float> read() const {
        std::vector<float> all(static_cast<size_t>(kCount + kSentinelRecords) * kRecordFloats);
        // The copy-read binding point is used so that the array and transform feedback bindings
        // stay as they are. The result includes the guard words, which expectSentinel needs.
        glBindBuffer(GL_COPY_READ_BUFFER, id);
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, all.size() * sizeof(float), all.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        return all;
    }
};

// One pass as the application issues it: source at attributes 0 and 1,
// the whole target buffer at binding 0, rasteriser discard, 50,000 points.
// Returns the primitives written.
GLuint feedbackPass(const ParticleBuffer& source, const ParticleBuffer& target) {
    // Leaves the feedback program current, while the array buffer, attributes, discard and
    // feedback binding are reset at the end. Uniforms set on the program earlier stay in force,
    // which the uniform test depends on.
    glUseProgram(feedbackProgram());
    GLuint query = 0;
    glGenQueries(1, &query);
    // Discard stops the points after the vertex stage, so they are captured without being drawn.
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBuffer(GL_ARRAY_BUFFER, source.id);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    // Stride 32 steps one record per vertex; offsets 0 and 16 pick its first and second vec4.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    // The bound range covers the guard words too: 1,602,048 bytes against the 1,600,000 that
    // 50,000 points should write. A pass that wrote too much would therefore land in the sentinel
    // and be seen, where a tighter range would make GL drop the excess.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target.id);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kCount);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    GLuint written = 0;
    // Waits for the GPU to finish the pass. The count would fall below 50,000 if the target had no
    // room for some of the points.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &written);
    glDeleteQueries(1, &query);
    return written;
}

// Checks that the sentinel after the 50,000 records survived.
void expectSentinel(const std::vector<float>& all, const std::string& what) {
    int damaged = 0;
    // Starts at word 400,000, the first one after record 49999, and compares bits up to the end of
    // the buffer.
    for (size_t k = static_cast<size_t>(kCount) * kRecordFloats; k < all.size(); ++k)
        if (bits(all[k]) != kSentinel) ++damaged;
    EXPECT_EQ(damaged, 0) << what << ": words after record 49999 overwritten";
}

std::string hex(uint32_t u) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", u);
    return text;
}

// ---------------------------------------------------------------------------

class FeedbackPasses : public ::testing::TestWithParam<int> {};

// Starts from zeroed records and passes them back and forth between two buffers, so that each pass
// reads what the one before it wrote. A single lost or doubled step changes the final sum.
TEST_P(FeedbackPasses, AddOneHundredthPerPassAsSinglePrecisionSums) {
    const int n = GetParam();
    ParticleBuffer a(std::vector<float>(static_cast<size_t>(kCount) * kRecordFloats, 0.0f));
    // Filled with sentinel, so the first pass must write every record itself.
    ParticleBuffer b(std::vector<float>{});
    const ParticleBuffer* source = &a;
    const ParticleBuffer* target = &b;
    for (int pass = 1; pass <= n; ++pass) {
        EXPECT_EQ(feedbackPass(*source, *target), static_cast<GLuint>(kCount)) << "primitives written in pass " << pass;
        // After the swap, source names the buffer just written. With n = 1 the pass writes b and
        // source then points to b, which is why the result is read from source after the loop.
        std::swap(source, target);
    }
    const std::vector<float> result = source->read();
    const float expected = sumOfSteps(n);
    int wrong = 0;
    for (int r = 0; r < kCount; ++r) {
        const float* rec = &result[static_cast<size_t>(r) * kRecordFloats];
        bool ok = bits(rec[0]) == bits(expected);
        // The seven other components must be +0 exactly; a -0 has another bit pattern and fails.
        for (int k = 1; k < kRecordFloats; ++k) ok = ok && bits(rec[k]) == 0u;
        // The counter rises for each wrong record, but just the first five are described, so a
        // total failure does not print 50,000 messages.
        if (!ok && ++wrong <= 5)
            ADD_FAILURE() << "after " << n << " passes record " << r << ": expected (" << expected
                          << ", 0, 0, 0 | 0, 0, 0, 0), got (" << rec[0] << ", " << rec[1] << ", " << rec[2] << ", "
                          << rec[3] << " | " << rec[4] << ", " << rec[5] << ", " << rec[6] << ", " << rec[7] << ")";
    }
    EXPECT_EQ(wrong, 0) << "records wrong after " << n << " passes";
    expectSentinel(result, "result buffer");
    // The other buffer was the target of the pass before the last, or for n = 1 is still the
    // initial input; its guard words must be whole in both cases.
    expectSentinel(target->read(), "other buffer");
    std::printf("after %d passes: %.9g (0.01 * n = %.9g)\n", n, result[0], 0.01 * n);
}

// Odd and even counts end in different buffers, so both directions of the exchange are checked.
// The lambda names each case after its number of passes.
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
    // The count follows the list, so a pattern can be added without touching the generator below.
    constexpr int kPatterns = sizeof patterns / sizeof patterns[0];
    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats);
    // A fixed seed gives the same records on each run, so a failure can be repeated.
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
                // The CPU does the same single-precision addition as the reference. For a denormal
                // input the sum is simply 0.01, while the largest finite values and the infinities
                // come out unchanged.
                const float sum = in + 0.01f;
                // A NaN stays a NaN; its payload is the arithmetic's business.
                ok = std::isnan(sum) ? std::isnan(out) : bits(out) == bits(sum);
                expected = hex(bits(sum));
            } else {
                // Here even a NaN must keep its exact payload, because the component is copied and
                // takes no part in any arithmetic.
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
    // The values near zero and the negative ones would reveal a clamp or a wrap: -0.01 must become
    // +0 and -5 must become about -4.99. At 1e30 the step is far too small to change the value.
    const float values[] = {0.0f, 0.01f, 1.0f, -0.01f, -5.0f, 131072.0f, 262144.0f, 1e30f, -1e30f, 0.99f};
    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats, 0.0f);
    constexpr int kValues = sizeof values / sizeof values[0];
    // Record r takes value r % 10, so the first ten records hold each value once, in list order,
    // and the checks below look at those ten.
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
    // Floats at 2^18 lie 0.03125 apart. The step of 0.01 is less than half of that, 0.015625, so
    // the sum rounds back.
    EXPECT_EQ(result[6 * kRecordFloats], 262144.0f) << "2^18 + 0.01 rounds back to 2^18";
    // Floats at 2^17 lie 0.015625 apart. The step is more than half of that, so the sum rounds up
    // by one whole gap.
    EXPECT_EQ(result[5 * kRecordFloats], 131072.015625f) << "2^17 + 0.01 rounds up to the next float";
}

// Arbitrary values in all four uniforms leave the records as the step says.
TEST(FeedbackStep, UniformsDoNotChangeTheRecords) {
    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats);
    // The values run from -100 to about 261 and are all finite. As 977 is not a multiple of 8, the
    // pattern shifts against the records and a component sees changing values.
    for (size_t k = 0; k < records.size(); ++k) records[k] = static_cast<float>(k % 977) * 0.37f - 100.0f;
    const GLuint program = feedbackProgram();
    glUseProgram(program);
    struct Setting {
        float feedback[4], time, mouse[2], resolution[2];
    };
    // One ordinary setting, then two with huge, tiny, negative, infinite and NaN values. Were a
    // uniform to enter the arithmetic, such values would be likely to spoil the records visibly.
    const Setting settings[] = {
        {{0, 0, 0, 0}, 0.0f, {0.5f, 0.5f}, {1280, 720}},
        {{1e9f, -3.5f, NAN, INFINITY}, 123456.75f, {-7.0f, 1e20f}, {0.0f, -1.0f}},
        {{-1, 2, -3, 4}, -1e-30f, {NAN, 0.25f}, {3.0f, 1e-38f}},
    };
    // A location of -1 means the linked program has no such active uniform. GL ignores a glUniform
    // call on -1 without an error, so the calls below are valid in either case.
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
        // A fresh target for each setting, filled with sentinel, keeps the results of the previous
        // setting from passing for new ones.
        ParticleBuffer target(std::vector<float>{});
        ASSERT_EQ(feedbackPass(source, target), static_cast<GLuint>(kCount));
        const std::vector<float> result = target.read();
        int wrong = 0;
        for (size_t k = 0; k < static_cast<size_t>(kCount) * kRecordFloats; ++k) {
            // Word k belongs to component k % 8 of record k / 8. Word 16, for instance, is the
            // first component of record 2 and gains the step; word 17 must be copied.
            const float expected = (k % kRecordFloats == 0) ? records[k] + 0.01f : records[k];
            if (bits(result[k]) != bits(expected) && ++wrong <= 3)
                ADD_FAILURE() << "time " << s.time << ", word " << k << ": expected " << expected << ", got "
                              << result[k];
        }
        EXPECT_EQ(wrong, 0) << "with time " << s.time;
    }
    // GL keeps an error flag until it is asked for, so this one check covers all the uniform calls
    // and passes above.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// With rasteriser discard on, the pass leaves colour, depth and the sample
// count untouched.
TEST(FeedbackStep, LeavesTheFramebufferUntouched) {
    // Called for its side effect: it makes sure of a GL context before the framebuffer calls
    // below.
    feedbackProgram();
    constexpr int kW = 64, kH = 48;
    GLuint fbo = 0, colour = 0, depth = 0, samples = 0;
    // An offscreen framebuffer has a known size and known formats, so the pixel checks do not
    // depend on a window.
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
    // In 8 bits these become 64, 128, 191 and 255: 0.25 * 255 = 63.75 rounds to 64 and 0.75 * 255
    // = 191.25 to 191. None equals a usual default, so an unwanted clear would show too.
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClearDepth(0.625);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // GL writes depth just while the depth test is on. With it off, a stray point could not change
    // the depth buffer and the depth check would prove less.
    glEnable(GL_DEPTH_TEST);

    std::vector<float> records(static_cast<size_t>(kCount) * kRecordFloats, 0.0f);
    ParticleBuffer source(records), target(std::vector<float>{});
    glGenQueries(1, &samples);
    // This query stays open around the one inside feedbackPass, which GL allows because their
    // targets differ.
    glBeginQuery(GL_SAMPLES_PASSED, samples);
    ASSERT_EQ(feedbackPass(source, target), static_cast<GLuint>(kCount));
    glEndQuery(GL_SAMPLES_PASSED);
    // Starts at 1 so that a query that returned nothing does not look like the expected zero.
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
        // Colour must match exactly. Depth gets a tolerance of 1e-6 because 24-bit storage rounds
        // 0.625 by less than 1e-7.
        const bool same = c[0] == 64 && c[1] == 128 && c[2] == 191 && c[3] == 255 && std::fabs(depths[p] - 0.625f) < 1e-6f;
        if (!same && ++changed <= 3)
            ADD_FAILURE() << "pixel " << p % kW << "," << p / kW << ": expected (64, 128, 191, 255) depth 0.625, got ("
                          << int(c[0]) << ", " << int(c[1]) << ", " << int(c[2]) << ", " << int(c[3]) << ") depth "
                          << depths[p];
    }
    EXPECT_EQ(changed, 0);
    // The tests share a context, so the depth test and framebuffer binding go back to their
    // defaults for whichever test runs next.
    glDisable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteQueries(1, &samples);
    glDeleteRenderbuffers(1, &colour);
    glDeleteRenderbuffers(1, &depth);
    glDeleteFramebuffers(1, &fbo);
}

// ---------------------------------------------------------------------------
// The running program: the probe logs, at every swap, the first component of
// records 0 and 49999 of the buffer the frame's feedback pass wrote.

TEST(FeedbackInProgram, FrameNHoldsNStepsInItsRecords) {
    // Runs the real program on its own virtual display, closes it through its window and then
    // checks the finished log line by line.
    const std::string display = startXvfb(1280, 720);
    const std::string log = tempDir() + "/records.log";
    Child child = spawn({programPath()}, {{"DISPLAY", display},
                                          {"LD_PRELOAD", probePath()},
                                          {"TF_PROBE_LOG", log},
                                          {"TF_PROBE_RECORDS", "1"}});
    // Wait for a few dozen frames (bounded in time: slow machines give fewer).
    constexpr size_t kFrames = 40;
    const auto start = std::chrono::steady_clock::now();
    // Ends at 40 logged frames, when the program exits or after 20 seconds, whichever comes first.
    // Fewer frames are accepted, as long as at least 3 are in the log at the end.
    while (splitLines(readFile(log)).size() < kFrames && running(child) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const unsigned long window = findWindow(display, "Transform Feedback template", 10);
    ASSERT_NE(window, 0ul) << "no window; stdout:\n" << readFile(child.outPath);
    sendCloseRequest(display, window);
    // A program that ignores the close request for 30 seconds is killed, so the test cannot leave
    // it running.
    if (!waitFor(child, 30)) killChild(child);
    EXPECT_EQ(child.status, 0) << "stderr:\n" << readFile(child.errPath);

    // Read again after the program has ended, so the frames drawn during the shutdown are checked
    // as well.
    const std::vector<std::string> lines = splitLines(readFile(log));
    ASSERT_GE(lines.size(), 3u) << "frames logged";
    std::printf("%zu frames logged\n", lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        long frame = 0;
        double seconds = 0, first = 0, last = 0;
        unsigned error = 0;
        ASSERT_EQ(std::sscanf(lines[k].c_str(), "frame %ld %lf error 0x%x records %lf %lf", &frame, &seconds, &error,
                              &first, &last),
                  5)
            << "line " << k + 1 << ": " << lines[k];
        // Frames count from 1 without gaps: the first line must be frame 1, the second frame 2. A
        // dropped or repeated line fails here.
        EXPECT_EQ(frame, static_cast<long>(k + 1)) << lines[k];
        EXPECT_EQ(error, 0u) << lines[k];
        // The log holds nine significant digits, which name a float exactly:
        // the record must be the single-precision sum itself.
        char expected[64];
        // Frame 3 must show three steps, and the sum is printed twice because records 0 and 49999
        // must agree. Checking both ends of the buffer shows that the pass reached the last
        // record.
        std::snprintf(expected, sizeof expected, "%.9g %.9g", sumOfSteps(static_cast<int>(frame)),
                      sumOfSteps(static_cast<int>(frame)));
        // Skips the 8 characters of "records " and compares the rest of the line as text, so
        // anything extra at its end fails too.
        const std::string logged = lines[k].substr(lines[k].find("records ") + 8);
        EXPECT_EQ(logged, expected) << "frame " << frame << ": 0.01 added " << frame << " times";
    }
}

}  // namespace
