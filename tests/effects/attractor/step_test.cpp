// The attractor's step and look on the real driver against a CPU model in
// double precision, written from the effect's rules as its header states
// them (not from the shader text):
//   dt = the mechanics' time step of the frame (`time_step`: 0 on a run's
//        first frame, else the ticks since the previous frame in seconds,
//        at most 0.05);
//   target = the mouse in world units while a button is held, else the
//        record's home (radius, angle) turned by 2 pi * fract(time * 5);
//   k = 30 * pull towards the mouse, 4 towards home; damping rate 2 per s;
//   v' = (v + k (target - p) dt) e^(-2 dt),  p' = p + v' dt;
//   the second vec4 (unused, radius, angle, pull) stays.
// The uniforms are set the way the application sets them: time = ticks /
// 100000 as a float, mouse = window pixels / (1280, 720), resolution
// (1280, 720), uniform_feedback.x = 1 while a button is held, time_step by
// the clock's rule.
//
// The tolerance is the model's bound of the GPU's error (attractor_model.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "effect.h"
#include "attractor_model.h"
#include "gpucapture.h"
#include "testsupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;


// The steps on the GPU: source and target exchange after each, as in the
// program; returns the records after the last.
std::vector<float> gpuSteps(const std::vector<float>& records, const std::vector<Step>& steps,
                            const std::vector<float>& timeSteps) {
    const GLuint program = effectCaptureProgram();
    const int count = int(records.size() / 8);
    GLuint source = makeBuffer(records), target = makeBuffer(records.size());
    glUseProgram(program);
    for (size_t n = 0; n < steps.size(); ++n) {
        const Step& s = steps[n];
        glUniform1f(glGetUniformLocation(program, "time_step"), timeSteps[n]);
        glUniform4f(glGetUniformLocation(program, "uniform_feedback"), s.held ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
        glUniform1f(glGetUniformLocation(program, "time"), feedbackTime(s.ticks));
        glUniform2f(glGetUniformLocation(program, "mouse"), s.x / 1280.0f, s.y / 720.0f);
        glUniform2f(glGetUniformLocation(program, "resolution"), 1280.0f, 720.0f);
        capture(source, target, count);
        std::swap(source, target);
    }
    std::vector<float> result = readBuffer(source, records.size());
    glDeleteBuffers(1, &source);
    glDeleteBuffers(1, &target);
    return result;
}

std::vector<float> initialRecords() {
    std::vector<Particle> records(kParticleCount);
    std::memset(records.data(), 0, records.size() * sizeof(Particle));
    initialParticles(records.data(), kParticleCount);
    std::vector<float> floats(records.size() * 8);
    std::memcpy(floats.data(), records.data(), floats.size() * sizeof(float));
    return floats;
}

// The initial records, shaken off their homes: each moved by up to 0.3
// units and given a velocity of up to 1.5 units per second, so the home
// spring has something to do.
std::vector<float> shakenRecords() {
    std::vector<float> r = initialRecords();
    for (size_t i = 0; i < r.size() / 8; ++i) {
        const double a = 0.7 * double(i), b = 1.3 * double(i);
        r[i * 8 + 0] += float(0.3 * std::sin(a));
        r[i * 8 + 1] += float(0.3 * std::cos(b));
        r[i * 8 + 2] += float(1.5 * std::cos(a + b));
        r[i * 8 + 3] += float(1.5 * std::sin(a - b));
    }
    return r;
}

// kFresh: the first step is a run's first frame; otherwise the frame before
// the first step read the clock at `since`.
constexpr int64_t kFresh = -1;

struct Case {
    const char* name;
    std::vector<float> (*records)();
    int64_t since;
    std::vector<Step> steps;
};

std::vector<float> fresh() { return initialRecords(); }
std::vector<float> shaken() { return shakenRecords(); }

// Each step's time step by the clock's rule.
std::vector<float> timeSteps(const Case& c) {
    std::vector<float> dts;
    uint32_t previous = c.since == kFresh ? 0u : uint32_t(c.since);
    for (size_t n = 0; n < c.steps.size(); ++n) {
        dts.push_back(n == 0 && c.since == kFresh ? 0.0f : timeStepOf(previous, c.steps[n].ticks));
        previous = c.steps[n].ticks;
    }
    return dts;
}

std::vector<Step> every(uint32_t from, uint32_t spacing, int count, float x, float y, bool held) {
    std::vector<Step> steps;
    for (int i = 1; i <= count; ++i) steps.push_back({from + spacing * uint32_t(i), x, y, held});
    return steps;
}

std::vector<Step> concat(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Case kCases[] = {
    {"first step of a run moves nothing", fresh, kFresh, {{40000, 640, 360, false}}},
    {"first steps of a fresh run, frames 16 ms apart", fresh, kFresh,
     concat({{0, 640, 360, false}}, every(0, 16, 6, 640, 360, false))},
    {"home spring, frames 16 ms apart", shaken, 40000, every(40000, 16, 8, 640, 360, false)},
    {"left drag to the upper right, frames 20 ms apart", shaken, 40000, every(40000, 20, 8, 960, 180, true)},
    {"drag to the lower left, then released", shaken, 40000,
     concat(every(40000, 25, 4, 200, 650, true), every(40100, 25, 4, 200, 650, false))},
    {"a stall of 10 s counts as 50 ms", shaken, 1000,
     {{1016, 640, 360, false}, {11016, 640, 360, false}, {11032, 640, 360, true}, {21032, 640, 360, true}}},
    {"across the wrap of the tick counter, frames 16 ms apart", shaken, 4294967270u,
     {{4294967286u, 960, 180, true}, {6, 960, 180, true}, {22, 960, 180, true}}},
    {"an hour into the run, frames 33 ms apart", shaken, 3600000, every(3600000, 33, 8, 1100, 600, true)},
    // The step from the float `time` repeated whole milliseconds at this
    // age; the tick count's does not.
    {"ten days into the run, frames 16 ms apart", shaken, 864000000, every(864000000, 16, 8, 1100, 600, true)},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class AttractorStep : public ::testing::TestWithParam<Case> {};

TEST_P(AttractorStep, GpuRecordsFollowTheModel) {
    const Case& c = GetParam();
    const std::vector<float> start = c.records();
    const std::vector<float> dts = timeSteps(c);
    const std::vector<float> gpu = gpuSteps(start, c.steps, dts);
    ASSERT_EQ(gpu.size(), start.size());
    const size_t count = start.size() / 8;
    size_t bad = 0;
    std::ostringstream worst;
    double largestRatio = 0;
    for (size_t i = 0; i < count; ++i) {
        Model m = modelOf(&start[i * 8]);
        for (size_t n = 0; n < c.steps.size(); ++n) step(m, c.steps[n], dts[n]);
        const float* g = &gpu[i * 8];
        const double expected[4] = {m.px, m.py, m.vx, m.vy};
        const double bound[4] = {m.ep, m.ep, m.ev, m.ev};
        bool wrong = false;
        for (int k = 0; k < 4; ++k) {
            const double allowed = 2 * bound[k] + 1e-7;
            const double error = std::fabs(double(g[k]) - expected[k]);
            largestRatio = std::max(largestRatio, error / allowed);
            if (!(error <= allowed)) wrong = true;
        }
        // The second vec4 passes unchanged.
        if (g[4] != start[i * 8 + 4] || g[5] != start[i * 8 + 5] || g[6] != start[i * 8 + 6] || g[7] != start[i * 8 + 7])
            wrong = true;
        if (wrong && bad++ < 5) {
            worst << "\n  record " << i << ": expected (" << m.px << ", " << m.py << ", " << m.vx << ", " << m.vy
                  << " | " << start[i * 8 + 4] << ", " << start[i * 8 + 5] << ", " << start[i * 8 + 6] << ", "
                  << start[i * 8 + 7] << ") within " << 2 * m.ep + 1e-7 << " / " << 2 * m.ev + 1e-7
                  << ", actual (" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3] << " | " << g[4] << ", "
                  << g[5] << ", " << g[6] << ", " << g[7] << ")";
        }
    }
    EXPECT_EQ(bad, 0u) << "the effect changed: " << bad << " of " << count << " records after " << c.steps.size()
                       << " steps differ from the model (" << c.name << ")" << worst.str();
    RecordProperty("largest_error_over_allowed", std::to_string(largestRatio));
}

INSTANTIATE_TEST_SUITE_P(Cases, AttractorStep, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The initial records: a sunflower spiral over the disc of radius 0.8, each
// at its home and moving with the disc's turn (one turn in 20 s), not yet
// with its unused component 0 and a pull between 0.6 and 1.0.
TEST(AttractorRecords, CoverTheDiscEvenlyAtHomeAndTurning) {
    const std::vector<float> r = initialRecords();
    const size_t count = r.size() / 8;
    ASSERT_GE(count, 200000u) << "the effect changed: fewer than 200,000 particles";
    const double turn = 2 * kPi / 20.0;
    double sumX = 0, sumY = 0;
    // Rings of equal area hold equal shares of an even cover.
    const int kRings = 8;
    std::vector<size_t> perRing(kRings, 0);
    size_t bad = 0;
    std::ostringstream first;
    for (size_t i = 0; i < count; ++i) {
        const float* p = &r[i * 8];
        const double radius = std::hypot(p[0], p[1]);
        const double expectedSpeed = radius * turn;
        const double speed = std::hypot(p[2], p[3]);
        // The velocity is perpendicular to the position, turning counter-clockwise.
        const double cross = p[0] * p[3] - p[1] * p[2];
        const double angle = std::atan2(p[1], p[0]);
        const double angleError = std::remainder(angle - double(p[6]), 2 * kPi);
        const bool ok = radius <= kDiscRadius + 1e-6 && std::fabs(radius - p[5]) < 1e-5 &&
                        (radius < 1e-3 || std::fabs(angleError) < 1e-4) && std::fabs(speed - expectedSpeed) < 1e-5 &&
                        cross >= -1e-9 && p[4] == 0.0f && p[7] >= 0.6f && p[7] <= 1.0f;
        if (!ok && bad++ < 5)
            first << "\n  record " << i << ": (" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3] << " | "
                  << p[4] << ", " << p[5] << ", " << p[6] << ", " << p[7] << ")";
        sumX += p[0];
        sumY += p[1];
        ++perRing[std::min(kRings - 1, int(radius * radius / (kDiscRadius * kDiscRadius) * kRings))];
    }
    EXPECT_EQ(bad, 0u) << "the effect changed: " << bad << " records are not at home on the disc, turning" << first.str();
    EXPECT_LT(std::hypot(sumX / count, sumY / count), 1e-3) << "the effect changed: the disc's centroid is off centre";
    for (int k = 0; k < kRings; ++k)
        EXPECT_NEAR(double(perRing[k]) / count, 1.0 / kRings, 0.002)
            << "the effect changed: ring " << k << " of equal area holds " << perRing[k] << " of " << count;
}

// The render program: each point at its record's position scaled to the
// window's aspect, size 1.5 to 3 px and colour from blue to orange with
// s = sqrt(min(speed / 2, 1)).
struct Look {
    const char* name;
    float record[8];
    float width, height;
};

const Look kLooks[] = {
    {"at rest at the centre", {0, 0, 0, 0, -1, 0, 0, 0.6f}, 1280, 720},
    {"slow, upper right", {0.5f, 0.25f, 0.1f, 0.0f, 0.3f, 0.55f, 0.46f, 0.8f}, 1280, 720},
    {"half speed, lower left", {-0.9f, -0.6f, 0.6f, -0.8f, 0.3f, 0.5f, 2.0f, 0.7f}, 1280, 720},
    {"faster than the ramp", {1.2f, 0.9f, -3.0f, 2.0f, 0.3f, 0.2f, 1.0f, 1.0f}, 1280, 720},
    {"square window", {0.5f, -0.5f, 0.0f, 1.0f, 0.3f, 0.7f, 5.0f, 0.9f}, 500, 500},
    {"tall window", {0.4f, 0.8f, 0.0f, 0.0f, 0.3f, 0.9f, 1.0f, 0.9f}, 400, 800},
};

void PrintTo(const Look& look, std::ostream* os) { *os << look.name; }

class AttractorRender : public ::testing::TestWithParam<Look> {};

TEST_P(AttractorRender, PointFollowsItsRecord) {
    const Look& look = GetParam();
    ensureGLContext();
    static GLuint program = buildCaptureProgram(vShaderSrc, fShaderSrc, {"gl_Position", "gl_PointSize", "v_color"},
                                                kRecordAttributes);
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "time"), 12.5f);
    glUniform2f(glGetUniformLocation(program, "mouse"), 0.5f, 0.5f);
    glUniform2f(glGetUniformLocation(program, "resolution"), look.width, look.height);
    const GLuint source = makeBuffer(std::vector<float>(look.record, look.record + 8));
    const GLuint target = makeBuffer(9);
    capture(source, target, 1);
    const std::vector<float> out = readBuffer(target, 9);
    glDeleteBuffers(1, &source);
    glDeleteBuffers(1, &target);

    const float* r = look.record;
    const double s = std::sqrt(std::min(std::hypot(r[2], r[3]) / 2.0, 1.0));
    const double expected[9] = {r[0] * look.height / look.width, r[1], 0, 1, 1.5 + 1.5 * s,
                                0.25 + 0.75 * s, 0.45 + 0.15 * s, 1.0 - 0.8 * s, 1};
    const char* names[9] = {"x", "y", "z", "w", "point size", "red", "green", "blue", "alpha"};
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(out[k], expected[k], 1e-5) << "the effect changed: " << names[k] << " of the point " << look.name;
}

INSTANTIATE_TEST_SUITE_P(Looks, AttractorRender, ::testing::ValuesIn(kLooks), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
