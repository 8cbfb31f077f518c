// Projection matrices: the worked examples, the matrices glFrustum and glOrtho
// define (written out here in double precision), the geometry they encode
// (points of the view volume land on the faces of the NDC cube), the zero
// pattern, the caller's storage, and the diagnostics for a null output.
#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "utils.h"

namespace {

using Matrix = std::array<float, 16>;
using Call = std::function<void(float*)>;

constexpr double kPi = 3.14159265358979323846;

std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

float floatOf(std::uint32_t b) {
    float v;
    std::memcpy(&v, &b, sizeof v);
    return v;
}

std::string show(float v) {
    std::ostringstream os;
    os.precision(9);
    os << v << " (0x" << std::hex << bitsOf(v) << ")";
    return os.str();
}

std::string show(const Matrix& m) {
    std::ostringstream os;
    os.precision(9);
    for (int i = 0; i < 16; ++i) os << (i % 4 == 0 ? (i ? "\n  " : "  ") : "  ") << "[" << i << "] " << m[i];
    return os.str();
}

// Fill patterns for the caller's storage: NaNs, which no element of a
// matrix from finite, distinct bounds ever is, so an element left unwritten
// shows up as a bit pattern that survived.
const std::uint32_t kFills[] = {0x7fa5a5a5u, 0xffc0beefu, 0x7f80dead};
// The 17th float: the call must not write past the 16 of the matrix.
constexpr std::uint32_t kGuard = 0x7fbadbadu;

// Runs `call` into storage of 17 floats filled with `fill`; checks that the
// float after the matrix is untouched and returns the 16 elements.
Matrix runInto(const Call& call, std::uint32_t fill, const std::string& what) {
    float storage[17];
    for (float& v : storage) v = floatOf(fill);
    storage[16] = floatOf(kGuard);
    call(storage);
    EXPECT_EQ(bitsOf(storage[16]), kGuard) << what << ": the float after the 16 elements was overwritten with "
                                           << show(storage[16]);
    Matrix m;
    std::copy(storage, storage + 16, m.begin());
    return m;
}

// Runs `call` with every fill pattern; each element must be written and the
// result must be bitwise the same whatever the storage held.
Matrix runChecked(const Call& call, const std::string& what) {
    const Matrix first = runInto(call, kFills[0], what);
    for (std::uint32_t fill : kFills) {
        const Matrix m = runInto(call, fill, what);
        for (int i = 0; i < 16; ++i) {
            EXPECT_NE(bitsOf(m[i]), fill) << what << ": element " << i << " was not written (fill 0x" << std::hex
                                          << fill << " still there)";
            EXPECT_EQ(bitsOf(m[i]), bitsOf(first[i]))
                << what << ": element " << i << " depends on the storage's old contents: " << show(m[i])
                << " after fill 0x" << std::hex << fill << ", " << show(first[i]) << " after fill 0x" << kFills[0];
        }
    }
    return first;
}

// The elements that are 0 for every input.
const std::vector<int> kFrustumZeros = {1, 2, 3, 4, 6, 7, 12, 13, 15};
const std::vector<int> kOrthoZeros = {1, 2, 3, 4, 6, 7, 8, 9, 11};

void expectZeros(const Matrix& m, const std::vector<int>& zeros, const std::string& what) {
    for (int i : zeros) EXPECT_EQ(m[i], 0.0f) << what << ": element " << i << " should be 0, is " << show(m[i]);
}

// ---------------------------------------------------------------------------
// Worked examples, exact.

struct Worked {
    const char* name;
    Call call;
    Matrix expected;  // compared with ==, element by element
    const std::vector<int>* zeros;
};

void PrintTo(const Worked& c, std::ostream* os) { *os << c.name; }

// The half-height of the near plane of perspective(80, 1, 1, 100): tan 40
// degrees in double precision, converted to float.
const float kHalfHeight80 = static_cast<float>(std::tan(40.0 * kPi / 180.0));

const Worked kWorked[] = {
    {"frustum(-1,1,-1,1,1,3)", [](float* o) { frustum(-1, 1, -1, 1, 1, 3, o); },
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}, &kFrustumZeros},
    {"ortho(0,2,0,2,1,3)", [](float* o) { ortho(0, 2, 0, 2, 1, 3, o); },
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, -1, -1, -2, 1}, &kOrthoZeros},
    {"perspective(90,1,1,3)", [](float* o) { perspective(90, 1, 1, 3, o); },
     {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2, -1, 0, 0, -3, 0}, &kFrustumZeros},
    {"perspective(80,1,1,100)", [](float* o) { perspective(80, 1, 1, 100, o); },
     {1.0f / kHalfHeight80, 0, 0, 0, 0, 1.0f / kHalfHeight80, 0, 0, 0, 0, -101.0f / 99.0f, -1, 0, 0,
      -200.0f / 99.0f, 0},
     &kFrustumZeros},
};

class WorkedExample : public ::testing::TestWithParam<Worked> {};

TEST_P(WorkedExample, FillsExactlyTheExpectedElements) {
    const Worked& c = GetParam();
    const Matrix m = runChecked(c.call, c.name);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], c.expected[i]) << c.name << ": element " << i << ": expected " << show(c.expected[i])
                                       << ", got " << show(m[i]);
    expectZeros(m, *c.zeros, c.name);
}

INSTANTIATE_TEST_SUITE_P(Matrices, WorkedExample, ::testing::ValuesIn(kWorked),
                         [](const ::testing::TestParamInfo<Worked>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Perspective, NinetyDegreesIsBitwiseTheUnitFrustum) {
    const Matrix p = runChecked([](float* o) { perspective(90, 1, 1, 3, o); }, "perspective(90,1,1,3)");
    const Matrix f = runChecked([](float* o) { frustum(-1, 1, -1, 1, 1, 3, o); }, "frustum(-1,1,-1,1,1,3)");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(bitsOf(p[i]), bitsOf(f[i])) << "element " << i << ": perspective " << show(p[i]) << ", frustum "
                                              << show(f[i]);
}

// The half-height is computed in double precision: 1/tan 40 degrees is met to
// within the float rounding of the half-height and of the quotient.
TEST(Perspective, EightyDegreesGivesTheCotangentOfFortyDegrees) {
    const Matrix m = runChecked([](float* o) { perspective(80, 1, 1, 100, o); }, "perspective(80,1,1,100)");
    const double cot40 = 1.0 / std::tan(40.0 * kPi / 180.0);
    for (int i : {0, 5})
        EXPECT_NEAR(m[i], cot40, 2 * FLT_EPSILON * cot40)
            << "element " << i << ": expected 1/tan 40deg = " << cot40 << ", got " << show(m[i]);
}

// ---------------------------------------------------------------------------
// The glFrustum and glOrtho matrices written out in double precision, for
// bounds that are not symmetric; the single-precision results agree within a
// few float roundings.

struct Bounds {
    float l, r, b, t, n, f;
};

std::string show(const char* fn, const Bounds& c) {
    std::ostringstream os;
    os << fn << "(" << c.l << ", " << c.r << ", " << c.b << ", " << c.t << ", " << c.n << ", " << c.f << ")";
    return os.str();
}

std::array<double, 16> glFrustumMatrix(const Bounds& c) {
    const double l = c.l, r = c.r, b = c.b, t = c.t, n = c.n, f = c.f;
    std::array<double, 16> m{};
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
    return m;
}

std::array<double, 16> glOrthoMatrix(const Bounds& c) {
    const double l = c.l, r = c.r, b = c.b, t = c.t, n = c.n, f = c.f;
    std::array<double, 16> m{};
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    m[15] = 1;
    return m;
}

void PrintTo(const Bounds& c, std::ostream* os) { *os << show("", c); }

std::string boundsName(const ::testing::TestParamInfo<Bounds>& info) {
    std::ostringstream os;
    os << "case" << info.index;
    return os.str();
}

const Bounds kFrustums[] = {
    {-1, 1, -1, 1, 1, 3},
    {-2, 1, -0.5f, 1.5f, 0.5f, 50},
    {0.1f, 0.7f, -0.3f, -0.1f, 0.25f, 7.5f},
    {-1.7777778f, 1.7777778f, -1, 1, 0.1f, 1000},
    {3, 11, 2, 7, 2, 9},
};

const Bounds kBoxes[] = {
    {0, 2, 0, 2, 1, 3},
    {-2, 1, -0.5f, 1.5f, 0.5f, 50},
    {0.1f, 0.7f, -0.3f, -0.1f, 0.25f, 7.5f},
    {0, 1280, 720, 0, -1, 1},  // window coordinates, y down, straddling the eye
    {3, 11, 2, 7, -9, -2},     // a box behind the eye
};

class FrustumBounds : public ::testing::TestWithParam<Bounds> {};
class OrthoBounds : public ::testing::TestWithParam<Bounds> {};

void expectMatrixNear(const Matrix& m, const std::array<double, 16>& e, const std::string& what) {
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], e[i], 4 * FLT_EPSILON * std::fabs(e[i]))
            << what << ": element " << i << ": expected " << e[i] << ", got " << show(m[i]) << "\n" << show(m);
}

TEST_P(FrustumBounds, IsTheGlFrustumMatrix) {
    const Bounds c = GetParam();
    const std::string what = show("frustum", c);
    const Matrix m = runChecked([&](float* o) { frustum(c.l, c.r, c.b, c.t, c.n, c.f, o); }, what);
    expectMatrixNear(m, glFrustumMatrix(c), what);
    expectZeros(m, kFrustumZeros, what);
    EXPECT_EQ(m[11], -1.0f) << what;
}

TEST_P(OrthoBounds, IsTheGlOrthoMatrix) {
    const Bounds c = GetParam();
    const std::string what = show("ortho", c);
    const Matrix m = runChecked([&](float* o) { ortho(c.l, c.r, c.b, c.t, c.n, c.f, o); }, what);
    expectMatrixNear(m, glOrthoMatrix(c), what);
    expectZeros(m, kOrthoZeros, what);
    EXPECT_EQ(m[15], 1.0f) << what;
}


// ---------------------------------------------------------------------------
// Geometry: eye-space points of the view volume, multiplied by the matrix and
// divided by w, land on the faces of the NDC cube. Nothing here uses the
// formulas of the matrix elements.

struct Point {
    double x, y, z;
};

// (x, y, z) in normalised device coordinates, and w.
struct Ndc {
    double x, y, z, w;
};

Ndc project(const Matrix& m, const Point& p) {
    double clip[4];
    for (int row = 0; row < 4; ++row)
        clip[row] = m[0 * 4 + row] * p.x + m[1 * 4 + row] * p.y + m[2 * 4 + row] * p.z + m[3 * 4 + row];
    return {clip[0] / clip[3], clip[1] / clip[3], clip[2] / clip[3], clip[3]};
}

void expectLandsOn(const Matrix& m, const Point& p, const Ndc& want, const std::string& what) {
    const Ndc got = project(m, p);
    const double tol = 1e-5;
    EXPECT_TRUE(std::fabs(got.x - want.x) < tol && std::fabs(got.y - want.y) < tol &&
                std::fabs(got.z - want.z) < tol)
        << what << ": eye point (" << p.x << ", " << p.y << ", " << p.z << ") should land at NDC (" << want.x
        << ", " << want.y << ", " << want.z << "), lands at (" << got.x << ", " << got.y << ", " << got.z
        << "), w = " << got.w << "\n"
        << show(m);
}

TEST_P(FrustumBounds, MapsNearAndFarRectanglesToTheCubeFaces) {
    const Bounds c = GetParam();
    const std::string what = show("frustum", c);
    Matrix m;
    frustum(c.l, c.r, c.b, c.t, c.n, c.f, m.data());
    const double scale = double(c.f) / c.n;  // the far rectangle is the near one scaled by f/n
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy) {
            const double x = ix ? c.r : c.l, y = iy ? c.t : c.b;
            const Ndc corner{ix ? 1.0 : -1.0, iy ? 1.0 : -1.0, 0, 0};
            expectLandsOn(m, {x, y, -double(c.n)}, {corner.x, corner.y, -1, 0}, what + " near corner");
            expectLandsOn(m, {x * scale, y * scale, -double(c.f)}, {corner.x, corner.y, 1, 0},
                          what + " far corner");
        }
    // w is the distance in front of the eye.
    EXPECT_NEAR(project(m, {0, 0, -double(c.n)}).w, c.n, 1e-6 * c.n) << what;
}

TEST_P(OrthoBounds, MapsBoxCornersToTheCubeCorners) {
    const Bounds c = GetParam();
    const std::string what = show("ortho", c);
    Matrix m;
    ortho(c.l, c.r, c.b, c.t, c.n, c.f, m.data());
    for (int ix = 0; ix < 2; ++ix)
        for (int iy = 0; iy < 2; ++iy)
            for (int iz = 0; iz < 2; ++iz) {
                const Point p{ix ? c.r : c.l, iy ? c.t : c.b, -double(iz ? c.f : c.n)};
                expectLandsOn(m, p, {ix ? 1.0 : -1.0, iy ? 1.0 : -1.0, iz ? 1.0 : -1.0, 0}, what);
                EXPECT_EQ(project(m, p).w, 1.0) << what << ": w of an orthographic projection";
            }
}

INSTANTIATE_TEST_SUITE_P(Matrices, FrustumBounds, ::testing::ValuesIn(kFrustums), boundsName);
INSTANTIATE_TEST_SUITE_P(Matrices, OrthoBounds, ::testing::ValuesIn(kBoxes), boundsName);

struct View {
    float fovy, aspect, n, f;
};

void PrintTo(const View& v, std::ostream* os) {
    *os << "perspective(" << v.fovy << ", " << v.aspect << ", " << v.n << ", " << v.f << ")";
}

class PerspectiveView : public ::testing::TestWithParam<View> {};

// The top edge of the near plane at half the field of view above the axis,
// the right edge at aspect times that, the centre of both planes on the axis.
TEST_P(PerspectiveView, MapsTheViewVolumeToTheCube) {
    const View v = GetParam();
    std::ostringstream name;
    PrintTo(v, &name);
    const std::string what = name.str();
    const Matrix m = runChecked([&](float* o) { perspective(v.fovy, v.aspect, v.n, v.f, o); }, what);
    expectZeros(m, kFrustumZeros, what);
    EXPECT_EQ(m[8], 0.0f) << what << ": symmetric, so element 8 is 0";
    EXPECT_EQ(m[9], 0.0f) << what << ": symmetric, so element 9 is 0";
    const double slope = std::tan(v.fovy * kPi / 360.0);  // half height over distance
    for (double d : {double(v.n), double(v.f)}) {
        const double z = d == v.n ? -1 : 1;
        expectLandsOn(m, {0, 0, -d}, {0, 0, z, 0}, what + " centre");
        expectLandsOn(m, {0, slope * d, -d}, {0, 1, z, 0}, what + " top edge");
        expectLandsOn(m, {0, -slope * d, -d}, {0, -1, z, 0}, what + " bottom edge");
        expectLandsOn(m, {v.aspect * slope * d, 0, -d}, {1, 0, z, 0}, what + " right edge");
        expectLandsOn(m, {-v.aspect * slope * d, 0, -d}, {-1, 0, z, 0}, what + " left edge");
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, PerspectiveView,
                         ::testing::Values(View{90, 1, 1, 3}, View{80, 1, 1, 100}, View{60, 16.0f / 9, 0.1f, 500},
                                           View{30, 0.5f, 2, 20}, View{120, 2.35f, 0.05f, 10}));

// ---------------------------------------------------------------------------
// Degenerate bounds are not validated: IEEE arithmetic writes infinities and
// NaN into the matrix, and the process goes on.

struct Degenerate {
    const char* name;
    Call call;
    std::vector<std::pair<int, float>> expected;  // element, value (NaN: any NaN)
};

void PrintTo(const Degenerate& c, std::ostream* os) { *os << c.name; }

class DegenerateBounds : public ::testing::TestWithParam<Degenerate> {};

TEST_P(DegenerateBounds, WriteInfinitiesOrNaN) {
    const Degenerate& c = GetParam();
    Matrix m;
    m.fill(7.0f);
    c.call(m.data());
    for (const auto& [i, want] : c.expected) {
        if (std::isnan(want))
            EXPECT_TRUE(std::isnan(m[i])) << c.name << ": element " << i << ": expected NaN, got " << show(m[i]);
        else
            EXPECT_EQ(m[i], want) << c.name << ": element " << i << ": expected " << show(want) << ", got "
                                  << show(m[i]);
    }
}

const float kInf = INFINITY;
const float kNaN = NAN;

INSTANTIATE_TEST_SUITE_P(
    Matrices, DegenerateBounds,
    ::testing::Values(Degenerate{"frustum_left_equals_right", [](float* o) { frustum(1, 1, -1, 1, 1, 3, o); },
                                 {{0, kInf}, {8, kInf}, {5, 1}, {15, 0}}},
                      Degenerate{"frustum_all_zero_width", [](float* o) { frustum(0, 0, 0, 0, 1, 3, o); },
                                 {{0, kInf}, {5, kInf}, {8, kNaN}, {9, kNaN}, {10, -2}}},
                      Degenerate{"ortho_near_equals_far", [](float* o) { ortho(0, 2, 0, 2, 1, 1, o); },
                                 {{10, -kInf}, {14, -kInf}, {0, 1}, {15, 1}}},
                      Degenerate{"ortho_zero_width", [](float* o) { ortho(0, 0, 0, 2, 1, 3, o); },
                                 {{0, kInf}, {12, kNaN}, {5, 1}, {13, -1}}}),
    [](const ::testing::TestParamInfo<Degenerate>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A null output stops the process with an assert-like line naming the
// condition, the source, the line and the function, then abort(). The test
// build defines NDEBUG, so this also shows the check stays in release builds.

struct NullOut {
    const char* name;
    std::function<void()> call;
    int line;
    const char* function;
};

void PrintTo(const NullOut& c, std::ostream* os) { *os << c.name; }

// `text` as a POSIX extended regular expression that matches it literally.
std::string literal(const std::string& text) {
    std::string re;
    for (char ch : text) {
        if (std::strchr("\\^$.|?*+()[]{}", ch)) re += '\\';
        re += ch;
    }
    return re;
}

class NullOutDeathTest : public ::testing::TestWithParam<NullOut> {};

TEST_P(NullOutDeathTest, AbortsWithTheDiagnosticLine) {
    const NullOut& c = GetParam();
    const std::string line = "utils.cpp:" + std::to_string(c.line) + ": " + c.function + ": Assertion `out' failed.";
    // The whole of standard error is that one line.
    const std::string re = "^" + literal(line) + "\n$";
    EXPECT_EXIT(c.call(), ::testing::KilledBySignal(SIGABRT), re) << c.name << ": expected exactly \"" << line << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, NullOutDeathTest,
    ::testing::Values(NullOut{"frustum", [] { frustum(-1, 1, -1, 1, 1, 3, nullptr); }, 12,
                              "void frustum(float, float, float, float, float, float, float*)"},
                      NullOut{"perspective", [] { perspective(90, 1, 1, 3, nullptr); }, 42,
                              "void perspective(float, float, float, float, float*)"},
                      NullOut{"ortho", [] { ortho(0, 2, 0, 2, 1, 3, nullptr); }, 57,
                              "void ortho(float, float, float, float, float, float, float*)"}),
    [](const ::testing::TestParamInfo<NullOut>& info) { return std::string(info.param.name); });

}  // namespace
