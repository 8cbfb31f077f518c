// The shipped render vertex shader (vShaderSrc) on the real driver, captured
// by transform feedback, against the double-precision CPU model of the
// documented motion (render_model.cpp).
//
// Tolerance. The shader runs in single precision. Every sine argument
// (a*t + b*i) + phi is formed with a few roundings of half an ulp each, so it
// may be off by about 2^-22 * |argument|; the driver's sine itself was
// measured to be within 7.3e-8 of the true sine for all arguments up to
// 50,000 (exact range reduction), so 2^-22 absolute bounds it. How much such
// errors move the outputs depends strongly on the vertex: the index value
// i = v + 100 sin v reaches 50,000, so the arguments reach 76,000 rad, where
// 2^-22 * |x| is 0.02 rad; the pushes near the centre of a sphere and the
// projection near z = 0 amplify further, and 1 - smoothstep near 0 is
// resolved only to about 2^-24, which decides the colour of a vertex whose
// total push is below the 1e-9 guard. The model therefore estimates each
// vertex's own conditioning: it is run again with every sine argument and
// value, the wrapped offsets and the fall-off weights disturbed by those
// amounts (four deterministic noise seeds), and the largest change is the
// vertex's sensitivity s. A GPU output passes when it
// is within 2e-6 * (1 + |model|) + 6 s of the model (the measured ratio of
// deviation to s stays below 3 over all 50,000 vertices at three times).
// Where s exceeds 0.01 in clip space (6 pixels) a pointwise comparison says
// little; such vertices are compared as a population (histograms, means) and
// through the relations that hold for every vertex regardless of rounding.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "gpucapture.h"
#include "render_model.h"
#include "effect.h"
#include "testsupport.h"

namespace {

constexpr int kCount = 50000;
constexpr int kFloats = 9;  // gl_Position (4), gl_PointSize (1), v_color (4)
constexpr int kSeeds = 4;

// The single-precision error sizes described above.
ModelVariant singlePrecisionNoise() {
    ModelVariant noise;
    noise.argumentNoise = 0x1p-22;
    noise.sineNoise = 0x1p-22;
    noise.roundingNoise = 0x1p-23;
    return noise;
}
constexpr double kMeaningless = 0.01;

struct Capture {
    std::vector<float> data;
    const float* vertex(int k) const { return &data[static_cast<size_t>(k) * kFloats]; }
};

GLuint renderProgram() {
    static GLuint program = 0;
    if (program == 0) {
        ensureGLContext();
        program = buildCaptureProgram(vShaderSrc, fShaderSrc, {"gl_Position", "gl_PointSize", "v_color"},
                                      kRecordAttributes);
    }
    return program;
}

// The shader's outputs for vertices first .. first + count - 1.
Capture captureRender(float time, float width, float height, int first, int count) {
    const GLuint program = renderProgram();
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "time"), time);
    glUniform2f(glGetUniformLocation(program, "resolution"), width, height);
    return Capture{capturePoints(first, count, kFloats)};
}

double tolerance(double model, double sensitivity) { return 2e-6 * (1.0 + std::fabs(model)) + 6.0 * sensitivity; }

std::string describe(const float* g, const VertexOutput& m) {
    std::ostringstream s;
    s.precision(7);
    s << "GPU   pos (" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3] << ") size " << g[4] << " colour ("
      << g[5] << ", " << g[6] << ", " << g[7] << ", " << g[8] << ")\n"
      << "model pos (" << m.position[0] << ", " << m.position[1] << ", " << m.position[2] << ", " << m.position[3]
      << ") size " << m.pointSize << " colour (" << m.color[0] << ", " << m.color[1] << ", " << m.color[2] << ", "
      << m.color[3] << ")";
    return s.str();
}

// Largest deviation of one vertex per output group, and the same divided by
// its tolerance (a ratio above 1 fails).
struct Deviation {
    double position = 0, pointSize = 0, color = 0;
    double ratio = 0;
};

Deviation compare(const float* g, const VertexOutput& m, const Sensitivity& s) {
    Deviation d;
    for (int k = 0; k < 4; ++k) {
        const double e = std::fabs(g[k] - m.position[k]);
        d.position = std::max(d.position, e);
        d.ratio = std::max(d.ratio, e / tolerance(m.position[k], k < 3 ? s.position : 0.0));
    }
    d.pointSize = std::fabs(g[4] - m.pointSize);
    d.ratio = std::max(d.ratio, d.pointSize / tolerance(m.pointSize, s.pointSize));
    // The colour is the direction of the total push O. Where rounding can
    // change O by a good part of its length (a weight of 1e-8 in double is 0
    // or 6e-8 in single; a push at the rim of a sphere may or may not
    // happen) that direction is made by rounding alone, so only alpha is
    // compared there.
    const auto& o = m.deflection;
    const double length = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    const bool colourDefined =
        (length >= 1e-6 && length > 3.0 * s.deflection) || (length == 0.0 && s.deflection == 0.0);
    for (int k = colourDefined ? 0 : 3; k < 4; ++k) {
        const double e = std::fabs(g[5 + k] - m.color[k]);
        d.color = std::max(d.color, e);
        d.ratio = std::max(d.ratio, e / tolerance(m.color[k], k < 3 ? s.color : 0.0));
    }
    return d;
}

// ---------------------------------------------------------------------------
// The documented worked values at time 0, resolution 1280 x 720.

struct WorkedCase {
    int index;
    double position[4];
    double pointSize;
    double color[4];
};

// A value given to three significant digits agrees with the computed one
// when they differ by at most a thousandth or, for values of 1 or more, by
// half a unit of the third digit (1.33 stands for 1.325 .. 1.335).
double givenTolerance(double given) {
    const double a = std::fabs(given);
    if (a == 0.0) return 1e-3;
    const double halfUnit = 0.5 * std::pow(10.0, std::floor(std::log10(a)) - 2.0);
    return std::max(1e-3, halfUnit) + 1e-12;
}

void PrintTo(const WorkedCase& c, std::ostream* os) { *os << "index " << c.index; }

class WorkedValues : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedValues, ModelAndGpuAgreeWithTheGivenValues) {
    const WorkedCase& c = GetParam();
    const VertexOutput m = modelVertex(0.0, c.index, 1280, 720);
    const Capture gpu = captureRender(0.0f, 1280.0f, 720.0f, c.index, 1);
    const float* g = gpu.vertex(0);
    const char* names[9] = {"pos.x", "pos.y", "pos.z", "pos.w", "size", "r", "g", "b", "a"};
    const double given[9] = {c.position[0], c.position[1], c.position[2], c.position[3], c.pointSize,
                             c.color[0],    c.color[1],    c.color[2],    c.color[3]};
    const double model[9] = {m.position[0], m.position[1], m.position[2], m.position[3], m.pointSize,
                             m.color[0],    m.color[1],    m.color[2],    m.color[3]};
    for (int k = 0; k < 9; ++k) {
        EXPECT_NEAR(model[k], given[k], givenTolerance(given[k]))
            << "index " << c.index << " " << names[k] << ": model against the given value";
        EXPECT_NEAR(g[k], given[k], givenTolerance(given[k]))
            << "index " << c.index << " " << names[k] << ": GPU against the given value";
        EXPECT_NEAR(g[k], model[k], 2e-6 * (1.0 + std::fabs(model[k])))
            << "index " << c.index << " " << names[k] << ": GPU against the model";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TimeZero, WorkedValues,
    ::testing::Values(WorkedCase{0, {-0.104, 0.0234, 0.0750, 1.0}, 1.33, {0.986, 0.778, 0.745, 1.0}},
                      WorkedCase{1, {-0.00237, 0.294, 0.0927, 1.0}, 1.08, {0.7, 0.7, 0.7, 1.0}}),
    [](const ::testing::TestParamInfo<WorkedCase>& info) { return "index" + std::to_string(info.param.index); });

TEST(WorkedValues, IndexOneIsNeverDeflectedAtTimeZero) {
    const VertexOutput m = modelVertex(0.0, 1, 1280, 720);
    EXPECT_EQ(m.deflection[0], 0.0);
    EXPECT_EQ(m.deflection[1], 0.0);
    EXPECT_EQ(m.deflection[2], 0.0);
    const Capture gpu = captureRender(0.0f, 1280.0f, 720.0f, 1, 1);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(gpu.vertex(0)[5 + k], 0.7, 1e-6) << "channel " << k;
    EXPECT_EQ(gpu.vertex(0)[8], 1.0f);
}

// ---------------------------------------------------------------------------
// Single vertices across the index range and times.

struct PointCase {
    double time;
    std::vector<int> indices;
};

void PrintTo(const PointCase& c, std::ostream* os) { *os << "time " << c.time; }

class SingleVertices : public ::testing::TestWithParam<PointCase> {};

TEST_P(SingleVertices, MatchTheModelWithinTheirConditioning) {
    const PointCase& c = GetParam();
    int compared = 0;
    for (int index : c.indices) {
        // Each vertex drawn alone with glDrawArrays(first = index): the
        // shader's vertex index counts from `first`.
        const Capture gpu = captureRender(static_cast<float>(c.time), 1280.0f, 720.0f, index, 1);
        const VertexOutput m = modelVertex(c.time, index, 1280, 720);
        const Sensitivity s = modelSensitivity(c.time, index, 1280, 720, singlePrecisionNoise(), kSeeds);
        const Deviation d = compare(gpu.vertex(0), m, s);
        std::printf("time %-7g index %5d  |dpos| %.2e |dsize| %.2e |dcolour| %.2e  sensitivity %.2e  ratio %.2f%s\n",
                    c.time, index, d.position, d.pointSize, d.color, s.position, d.ratio,
                    s.position > kMeaningless ? "  (ill-conditioned: not compared pointwise)" : "");
        if (s.position > kMeaningless) continue;
        ++compared;
        EXPECT_LE(d.ratio, 1.0) << "time " << c.time << " index " << index << " sensitivity " << s.position << "\n"
                                << describe(gpu.vertex(0), m);
    }
    // Small indices are always well conditioned at these times.
    EXPECT_GE(compared, 4) << "time " << c.time;
}

const std::vector<int> kIndices = {0, 1, 2, 3, 7, 100, 499, 500, 999, 1000, 4321, 12345, 25000, 40000, 49998, 49999};

INSTANTIATE_TEST_SUITE_P(Times, SingleVertices,
                         ::testing::Values(PointCase{0.0, kIndices}, PointCase{2.5, kIndices},
                                           PointCase{37.1, kIndices}, PointCase{1e4, kIndices}),
                         [](const ::testing::TestParamInfo<PointCase>& info) {
                             return "time" + std::to_string(static_cast<int>(info.param.time * 10)) + "ds";
                         });

// A vertex's outputs do not depend on where the draw starts, only on its
// index: the same vertices drawn from first = 0 and from first = 49990.
TEST(SingleVertices, VertexIndexCountsFromFirst) {
    const Capture all = captureRender(2.5f, 1280.0f, 720.0f, 0, kCount);
    const Capture tail = captureRender(2.5f, 1280.0f, 720.0f, 49990, 10);
    for (int k = 0; k < 10; ++k)
        for (int f = 0; f < kFloats; ++f)
            EXPECT_EQ(tail.vertex(k)[f], all.vertex(49990 + k)[f]) << "vertex " << 49990 + k << " float " << f;
}

// ---------------------------------------------------------------------------
// Indices 0 .. 1000 at moderate times: every vertex, tightly.

class LowIndices : public ::testing::TestWithParam<double> {};

TEST_P(LowIndices, MatchTheModelTightly) {
    const double time = GetParam();
    constexpr int kLast = 1000;
    const Capture gpu = captureRender(static_cast<float>(time), 1280.0f, 720.0f, 0, kLast + 1);
    double maxPosition = 0, maxSize = 0, maxColor = 0, maxRatio = 0;
    int tight = 0, failures = 0;
    for (int v = 0; v <= kLast; ++v) {
        const VertexOutput m = modelVertex(time, v, 1280, 720);
        const Sensitivity s = modelSensitivity(time, v, 1280, 720, singlePrecisionNoise(), kSeeds);
        const Deviation d = compare(gpu.vertex(v), m, s);
        maxPosition = std::max(maxPosition, d.position);
        maxSize = std::max(maxSize, d.pointSize);
        maxColor = std::max(maxColor, d.color);
        maxRatio = std::max(maxRatio, d.ratio);
        if (d.position <= 1e-4 && d.color <= 1e-4) ++tight;
        if (d.ratio > 1.0 && ++failures <= 5)
            ADD_FAILURE() << "time " << time << " index " << v << " sensitivity " << s.position << " ratio " << d.ratio
                          << "\n" << describe(gpu.vertex(v), m);
    }
    std::printf("time %g, indices 0..%d: max |dpos| %.2e |dsize| %.2e |dcolour| %.2e, max ratio %.2f, "
                "%d of %d within 1e-4\n",
                time, kLast, maxPosition, maxSize, maxColor, maxRatio, tight, kLast + 1);
    EXPECT_EQ(failures, 0);
    // Nearly all of them are far better than their tolerance needs.
    EXPECT_GE(tight, (kLast + 1) * 95 / 100) << "time " << time;
}

INSTANTIATE_TEST_SUITE_P(Times, LowIndices, ::testing::Values(0.0, 2.5, 37.1),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "time" + std::to_string(static_cast<int>(info.param * 10)) + "ds";
                         });

// ---------------------------------------------------------------------------
// The template's render shader does not read the records: the model has no
// input but time, index and size. The same vertices fed from records full of
// arbitrary values give bit for bit what they give from no buffer at all.
TEST(RenderRecords, DoNotMoveTheRenderedPoints) {
    constexpr int kFirst = 0, kVertices = 4096;
    std::vector<float> records(static_cast<size_t>(kVertices) * 8);
    uint32_t state = 777u;
    for (float& value : records) {
        state = state * 1664525u + 1013904223u;
        value = static_cast<float>(static_cast<int>(state >> 8) % 20001 - 10000) * 0.37f;
    }
    GLuint buffer = 0;
    const GLuint program = renderProgram();
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(records.size() * sizeof(float)), records.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "time"), 2.5f);
    glUniform2f(glGetUniformLocation(program, "resolution"), 1280.0f, 720.0f);
    const std::vector<float> fed = capturePoints(kFirst, kVertices, kFloats, buffer);
    const std::vector<float> unfed = capturePoints(kFirst, kVertices, kFloats);
    glDeleteBuffers(1, &buffer);
    ASSERT_EQ(fed.size(), unfed.size());
    int moved = 0;
    for (int v = 0; v < kVertices; ++v)
        if (std::memcmp(&fed[static_cast<size_t>(v) * kFloats], &unfed[static_cast<size_t>(v) * kFloats],
                        kFloats * sizeof(float)) != 0 &&
            ++moved <= 3)
            ADD_FAILURE() << "vertex " << v << ": fed from records (" << records[static_cast<size_t>(v) * 8] << ", "
                          << records[static_cast<size_t>(v) * 8 + 1] << ", ...) it moves: x "
                          << fed[static_cast<size_t>(v) * kFloats] << " against "
                          << unfed[static_cast<size_t>(v) * kFloats] << " from no records";
    EXPECT_EQ(moved, 0) << "vertices whose outputs depend on the records, of " << kVertices;
}

// All 50,000 vertices: relations that hold for each, and the population.

class AllVertices : public ::testing::TestWithParam<double> {};

TEST_P(AllVertices, KeepTheirInvariantsAndMatchTheModelAsAPopulation) {
    const double time = GetParam();
    const Capture gpu = captureRender(static_cast<float>(time), 1280.0f, 720.0f, 0, kCount);

    // Histograms of the clip-space x and y in 32 x 18 cells over [-1, 1]^2
    // (one more for the outside), and the mean colour.
    constexpr int kCellsX = 32, kCellsY = 18, kCells = kCellsX * kCellsY + 1;
    auto cell = [](double x, double y) {
        if (!(std::fabs(x) < 1.0 && std::fabs(y) < 1.0)) return kCells - 1;
        return static_cast<int>((y + 1.0) / 2.0 * kCellsY) * kCellsX + static_cast<int>((x + 1.0) / 2.0 * kCellsX);
    };
    std::vector<double> histGpu(kCells), histModel(kCells);
    double meanGpu[3] = {}, meanModel[3] = {};
    int invariantFailures = 0, pointwise = 0, pointwiseFailures = 0, belowGuard = 0;
    for (int v = 0; v < kCount; ++v) {
        const float* g = gpu.vertex(v);
        const VertexOutput m = modelVertex(time, v, 1280, 720);
        histGpu[cell(g[0], g[1])] += 1;
        histModel[cell(m.position[0], m.position[1])] += 1;
        for (int k = 0; k < 3; ++k) {
            meanGpu[k] += g[5 + k] / kCount;
            meanModel[k] += m.color[k] / kCount;
        }
        // Whatever the rounding: w = 1, alpha = 1, every channel in
        // [0.7, 1], the channels come from a vector of length at most 1
        // (exactly 1 unless the push is below the 1e-9 guard), and the point
        // size is the reciprocal of ten times the depth.
        std::string broken;
        if (g[3] != 1.0f) broken += " w != 1;";
        if (g[8] != 1.0f) broken += " alpha != 1;";
        double unit = 0;
        for (int k = 0; k < 3; ++k) {
            if (!(g[5 + k] >= 0.7f - 1e-6f && g[5 + k] <= 1.0f + 1e-6f)) broken += " channel outside [0.7, 1];";
            unit += std::pow((g[5 + k] - 0.7) / 0.3, 2);
        }
        if (unit > 1.0 + 1e-4) broken += " colour from a vector longer than 1;";
        if (unit < 1.0 - 1e-4) ++belowGuard;
        if (std::fabs(g[2]) > 1e-6 && std::fabs(g[4] * g[2] - 0.1) > 1e-5) broken += " size * z != 0.1;";
        if (!broken.empty() && ++invariantFailures <= 5)
            ADD_FAILURE() << "time " << time << " index " << v << ":" << broken << "\n" << describe(g, m);

        // Every 25th vertex also pointwise, where that means something.
        if (v % 25 == 0) {
            const Sensitivity s = modelSensitivity(time, v, 1280, 720, singlePrecisionNoise(), kSeeds);
            if (s.position <= kMeaningless) {
                ++pointwise;
                if (compare(g, m, s).ratio > 1.0 && ++pointwiseFailures <= 5)
                    ADD_FAILURE() << "time " << time << " index " << v << " sensitivity " << s.position << "\n"
                                  << describe(g, m);
            }
        }
    }
    double totalVariation = 0;
    for (int k = 0; k < kCells; ++k) totalVariation += std::fabs(histGpu[k] - histModel[k]) / kCount / 2;
    std::printf("time %g: histogram total variation %.4f, outside %g / %g, mean colour GPU (%.4f %.4f %.4f) "
                "model (%.4f %.4f %.4f), %d compared pointwise, %d without a push or with one below the guard\n",
                time, totalVariation, histGpu[kCells - 1], histModel[kCells - 1], meanGpu[0], meanGpu[1], meanGpu[2],
                meanModel[0], meanModel[1], meanModel[2], pointwise, belowGuard);
    EXPECT_EQ(invariantFailures, 0);
    EXPECT_EQ(pointwiseFailures, 0);
    EXPECT_LT(totalVariation, 0.03) << "time " << time << ": positions distributed unlike the model's";
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(meanGpu[k], meanModel[k], 0.002) << "time " << time << " mean of channel " << k;
}

INSTANTIATE_TEST_SUITE_P(Times, AllVertices, ::testing::Values(0.0, 37.1, 1e4),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "time" + std::to_string(static_cast<int>(info.param * 10)) + "ds";
                         });

// ---------------------------------------------------------------------------
// The aspect factor: only y changes with the resolution, by width / height.

struct AspectCase {
    float width, height;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.width << "x" << c.height; }

class Aspect : public ::testing::TestWithParam<AspectCase> {};

TEST_P(Aspect, ScalesOnlyYByWidthOverHeight) {
    const AspectCase& c = GetParam();
    constexpr int kN = 2000;
    const Capture square = captureRender(2.5f, 720.0f, 720.0f, 0, kN);
    const Capture other = captureRender(2.5f, c.width, c.height, 0, kN);
    const double factor = static_cast<double>(c.width) / c.height;
    int failures = 0;
    for (int v = 0; v < kN && failures < 5; ++v) {
        const float* s = square.vertex(v);
        const float* o = other.vertex(v);
        bool ok = true;
        for (int f : {0, 2, 3, 4, 5, 6, 7, 8}) ok = ok && s[f] == o[f];
        ok = ok && std::fabs(o[1] - s[1] * factor) <= 4e-7 * (1.0 + std::fabs(o[1]));
        if (!ok) {
            ++failures;
            ADD_FAILURE() << c.width << "x" << c.height << " index " << v << ": square y " << s[1] << " x factor "
                          << factor << " = " << s[1] * factor << ", got y " << o[1] << " (x " << s[0] << " / " << o[0]
                          << ")";
        }
    }
    // And the square window gives the model's y without a factor.
    for (int v : {0, 1, 2}) {
        const VertexOutput m = modelVertex(2.5, v, 720, 720);
        ModelVariant noAspect;
        noAspect.aspect = false;
        EXPECT_NEAR(square.vertex(v)[1], modelVertex(2.5, v, 1280, 720, noAspect).position[1], 1e-5) << "index " << v;
        EXPECT_NEAR(square.vertex(v)[1], m.position[1], 1e-5) << "index " << v;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Aspect,
                         ::testing::Values(AspectCase{1280, 720}, AspectCase{720, 720}, AspectCase{640, 1000},
                                           AspectCase{1, 3}),
                         [](const ::testing::TestParamInfo<AspectCase>& info) {
                             return std::to_string(static_cast<int>(info.param.width)) + "x" +
                                    std::to_string(static_cast<int>(info.param.height));
                         });

}  // namespace
