// The shipped render vertex text (vShaderSrc, which reaches the earlier
// moments by angle addition) against the motion read straight off its
// definition (TF_STRAIGHTFORWARD_RENDER_TEXT): both on the real driver in
// this test's GL context, all 50,000 vertices captured by transform feedback.
//
// The two texts round differently: the straightforward one forms every
// moment's angles anew from t + 0.05 k, the shipped one turns the angles at t
// by constants. At large indices an angle reaches 76,000 rad, where single
// precision resolves only 0.008 rad, and a push near a sphere's centre or the
// projection near depth 0 magnifies such differences; so the texts are
// compared as a population, by bounds that hold with room at four times.
// Both texts are about equally far from the double-precision model
// (render_model.cpp), and the shipped one must stay so. The mutants at the
// end show that a wrong sign, a missing term or a wrong step breaks the
// bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "effect.h"
#include "gpucapture.h"
#include "render_model.h"
#include "straightforward_render.h"
#include "testsupport.h"

namespace {

constexpr int kCount = 50000;
constexpr int kFloats = 9;  // gl_Position (4), gl_PointSize (1), v_color (4)
constexpr double kWidth = 1280, kHeight = 720;

// Bounds on the agreement of the two texts over all vertices at one time.
constexpr double kMinWithin1e3 = 0.70;     // fraction whose nine outputs all agree within 1e-3
constexpr double kMinWithinPixel = 0.93;   // fraction drawn at most one pixel apart at 1280 x 720
constexpr double kMaxMedianPixels = 0.2;   // median distance of the drawn points, pixels
// How much nearer the model the straightforward text may be (both fractions).
constexpr double kModelSlack = 0.03;

GLuint program(const char* vertexText) {
    ensureGLContext();
    return buildCaptureProgram(vertexText, fShaderSrc, {"gl_Position", "gl_PointSize", "v_color"},
                               kRecordAttributes);
}

GLuint shippedProgram() {
    static const GLuint p = program(vShaderSrc);
    return p;
}

GLuint straightforwardProgram() {
    static const GLuint p = program(TF_STRAIGHTFORWARD_RENDER_TEXT);
    return p;
}

std::vector<float> captureAll(GLuint program, float time) {
    glUseProgram(program);
    glUniform1f(glGetUniformLocation(program, "time"), time);
    glUniform2f(glGetUniformLocation(program, "resolution"), static_cast<float>(kWidth), static_cast<float>(kHeight));
    return capturePoints(0, kCount, kFloats);
}

// The model's outputs in the capture's layout.
std::vector<float> modelAll(float time) {
    std::vector<float> all(static_cast<size_t>(kCount) * kFloats);
    for (int v = 0; v < kCount; ++v) {
        const VertexOutput m = modelVertex(time, v, kWidth, kHeight);
        float* o = &all[static_cast<size_t>(v) * kFloats];
        for (int k = 0; k < 4; ++k) o[k] = static_cast<float>(m.position[k]);
        o[4] = static_cast<float>(m.pointSize);
        for (int k = 0; k < 4; ++k) o[5 + k] = static_cast<float>(m.color[k]);
    }
    return all;
}

struct Agreement {
    double within1e3 = 0;    // fraction of vertices whose outputs all agree within 1e-3
    double withinPixel = 0;  // fraction of vertices drawn at most one pixel apart
    double medianPixels = 0;
    double maxPixelsInWindow = 0;  // over the points that land inside the window in both
    double maxOutput = 0;          // largest difference of any output (a NaN counts as the largest)
    int worst = -1;                // the vertex of maxOutput
};

bool withinBounds(const Agreement& r) {
    return r.within1e3 >= kMinWithin1e3 && r.withinPixel >= kMinWithinPixel && r.medianPixels <= kMaxMedianPixels;
}

// Where a point lands in the window, in pixels (gl_Position.w is 1).
void windowPoint(const float* v, double& x, double& y) {
    x = (v[0] + 1.0) * 0.5 * kWidth;
    y = (v[1] + 1.0) * 0.5 * kHeight;
}

Agreement compare(const std::vector<float>& a, const std::vector<float>& b) {
    Agreement r;
    std::vector<double> pixels;
    pixels.reserve(kCount);
    int close = 0, near = 0;
    for (int v = 0; v < kCount; ++v) {
        const float* p = &a[static_cast<size_t>(v) * kFloats];
        const float* q = &b[static_cast<size_t>(v) * kFloats];
        double largest = 0;
        for (int f = 0; f < kFloats; ++f) {
            const double d = std::fabs(static_cast<double>(p[f]) - q[f]);
            largest = std::isnan(d) ? INFINITY : std::max(largest, d);
        }
        if (largest <= 1e-3) ++close;
        if (r.worst < 0 || largest > r.maxOutput) {
            r.maxOutput = largest;
            r.worst = v;
        }
        double px, py, qx, qy;
        windowPoint(p, px, py);
        windowPoint(q, qx, qy);
        double distance = std::hypot(px - qx, py - qy);
        if (std::isnan(distance)) distance = INFINITY;
        if (distance <= 1.0) ++near;
        pixels.push_back(distance);
        const bool inside = px >= 0 && px < kWidth && py >= 0 && py < kHeight && qx >= 0 && qx < kWidth && qy >= 0 &&
                            qy < kHeight;
        if (inside) r.maxPixelsInWindow = std::max(r.maxPixelsInWindow, distance);
    }
    r.within1e3 = static_cast<double>(close) / kCount;
    r.withinPixel = static_cast<double>(near) / kCount;
    std::nth_element(pixels.begin(), pixels.begin() + kCount / 2, pixels.end());
    r.medianPixels = pixels[kCount / 2];
    return r;
}

std::string describe(const std::vector<float>& shipped, const std::vector<float>& reference, int v) {
    std::string s = "vertex " + std::to_string(v) + ": shipped";
    for (int f = 0; f < kFloats; ++f) s += " " + std::to_string(shipped[static_cast<size_t>(v) * kFloats + f]);
    s += ", straightforward";
    for (int f = 0; f < kFloats; ++f) s += " " + std::to_string(reference[static_cast<size_t>(v) * kFloats + f]);
    return s;
}

// ---------------------------------------------------------------------------
// At each time: the bounds above on the agreement of the two texts, and
// against the model the shipped text within kModelSlack of the
// straightforward one's fractions.

class ShippedAgainstStraightforward : public ::testing::TestWithParam<double> {};

TEST_P(ShippedAgainstStraightforward, AgreeOverAllVertices) {
    const float time = static_cast<float>(GetParam());
    const std::vector<float> shipped = captureAll(shippedProgram(), time);
    const std::vector<float> reference = captureAll(straightforwardProgram(), time);
    ASSERT_EQ(shipped.size(), reference.size());
    ASSERT_EQ(shipped.size(), static_cast<size_t>(kCount) * kFloats);
    const Agreement r = compare(shipped, reference);
    std::printf("time %g s: %.4f of the vertices within 1e-3, %.4f within one pixel, median %.2e px, "
                "max %.3g px in the window, max output difference %.3g (%s)\n",
                time, r.within1e3, r.withinPixel, r.medianPixels, r.maxPixelsInWindow, r.maxOutput,
                describe(shipped, reference, r.worst).c_str());
    EXPECT_GE(r.within1e3, kMinWithin1e3) << "time " << time << ": vertices whose outputs all agree within 1e-3";
    EXPECT_GE(r.withinPixel, kMinWithinPixel) << "time " << time << ": vertices drawn within one pixel";
    EXPECT_LE(r.medianPixels, kMaxMedianPixels) << "time " << time << ": median distance in pixels";

    const std::vector<float> model = modelAll(time);
    const Agreement s = compare(shipped, model), f = compare(reference, model);
    std::printf("  against the model: shipped %.4f within 1e-3, %.4f within one pixel; "
                "straightforward %.4f, %.4f\n",
                s.within1e3, s.withinPixel, f.within1e3, f.withinPixel);
    EXPECT_GE(s.within1e3, f.within1e3 - kModelSlack)
        << "time " << time << ": the shipped text is further from the model than the straightforward one";
    EXPECT_GE(s.withinPixel, f.withinPixel - kModelSlack)
        << "time " << time << ": the shipped text is further from the model than the straightforward one";
}

INSTANTIATE_TEST_SUITE_P(Times, ShippedAgainstStraightforward, ::testing::Values(0.0, 7.3, 100.0, 1000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return "time" + std::to_string(static_cast<int>(info.param * 10)) + "ds";
                         });

// ---------------------------------------------------------------------------
// The bounds catch faults: the shipped text with one fault each falls outside
// them at one of the times at least (a wrong sign of sin(r t) changes nothing
// at time 0, where it is 0). Each fault is a replacement in the text; one
// whose original is no longer there fails and wants updating.

struct Mutant {
    const char* name;
    const char* from;
    const char* to;
};

void PrintTo(const Mutant& m, std::ostream* os) { *os << m.name; }

class Mutants : public ::testing::TestWithParam<Mutant> {};

TEST_P(Mutants, FallOutsideTheBounds) {
    const Mutant& m = GetParam();
    std::string text = vShaderSrc;
    const size_t at = text.find(m.from);
    ASSERT_NE(at, std::string::npos) << "the shipped text no longer holds \"" << m.from << "\"";
    text.replace(at, std::string(m.from).size(), m.to);
    const GLuint mutant = program(text.c_str());
    int outside = 0;
    for (float time : {0.0f, 7.3f, 1000.0f}) {
        const Agreement r = compare(captureAll(mutant, time), captureAll(straightforwardProgram(), time));
        std::printf("%s, time %g s: %.4f within 1e-3, %.4f within one pixel, median %.3g px\n", m.name, time,
                    r.within1e3, r.withinPixel, r.medianPixels);
        if (!withinBounds(r)) ++outside;
    }
    glDeleteProgram(mutant);
    EXPECT_GE(outside, 1) << m.name << ": \"" << m.from << "\" -> \"" << m.to << "\" stays within the bounds";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Mutants,
    ::testing::Values(Mutant{"signOfSine", "cosA * cos(p) - sinA * sin(p)", "cosA * cos(p) + sinA * sin(p)"},
                      Mutant{"missingTerm", " + sin(commonTurn) * commonCos", ""},
                      Mutant{"ownStepOnCommonClock", "OWN_STEP = OWN_CLOCK * STEP * RATE", "OWN_STEP = STEP * RATE"},
                      Mutant{"lookingAhead", "+ sin(ownTurn) * ownCos", "- sin(ownTurn) * ownCos"},
                      Mutant{"fallOffMirrored", "2.0 - exp(-0.1 * k)", "2.0 - exp(0.1 * k)"},
                      Mutant{"missingMoment", "ofs += pushAt(-1.0, ofs);", ""}),
    [](const ::testing::TestParamInfo<Mutant>& info) { return std::string(info.param.name); });

}  // namespace
