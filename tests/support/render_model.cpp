/*
 * Computes in double precision what each vertex of the particle shader outputs, then draws whole
 * frames from it. modelVertex builds one Motion per call, sums eleven pushes along the particle's
 * recent path, then rotates, projects and colours the result. A Motion carries the generator state
 * that its noisy sines and roundings draw from, so the order of calls decides which disturbance
 * each value gets. modelSensitivity compares noisy runs with an exact one, and rasteriseFrame
 * turns vertices into depth-tested pixels.
 */
#include "render_model.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using Vec3 = std::array<double, 3>;

Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double length(const Vec3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// One sine term: time factor, index factor, phase.
struct Term {
    double a, b, phi;
};

// Four terms per component, added in this order.
const Term kTerms[3][4] = {
    {{1.0, 0.9553, 0.0}, {1.311, 1.0, 0.0}, {1.4, 1.53, 0.0}, {1.84, 0.76, 0.0}},
    {{1.0, 0.79553, 2.1}, {1.311, 1.1311, 2.1}, {1.4, 1.353, -2.1}, {1.84, 0.476, -2.1}},
    {{1.0, 0.5553, -2.1}, {1.311, 1.1, -2.1}, {1.4, 1.23, 2.1}, {1.84, 0.36, 2.1}},
};

// The motion with its variant: every sine goes through here so that the
// noise variant can disturb its argument.
class Motion {
public:
    // The added 1 turns seed 0 into state 1; from state 0 xorshift would stay at 0.
    explicit Motion(const ModelVariant& variant) : variant_(variant), state_(variant.noiseSeed * 2654435761u + 1u) {}

    // A sine of a formed argument.
    double sine(double x) {
        // Without noise no random number is drawn, so the exact model is a plain std::sin.
        if (variant_.argumentNoise == 0.0 && variant_.sineNoise == 0.0) return std::sin(x);
        x += variant_.argumentNoise * std::fabs(x) * uniform();
        return std::sin(x) + variant_.sineNoise * uniform();
    }

    // A sine of an argument that single precision holds exactly (the vertex
    // index): only the sine's own error applies.
    double exactArgumentSine(double x) {
        if (variant_.sineNoise == 0.0) return std::sin(x);
        return std::sin(x) + variant_.sineNoise * uniform();
    }

    // Each component stays within -0.8 to 0.8 without noise: four sines scaled by 0.2.
    Vec3 posf2(double t, double i) {
        Vec3 r{};
        for (int c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (const Term& term : kTerms[c]) sum += sine((term.a * t + term.b * i) + term.phi);
            r[c] = 0.2 * sum;
        }
        return r;
    }

    // The fixed index -1 gives all vertices the same path at time t, which is why modelVertex can
    // subtract it again.
    Vec3 posf0(double t) { return 3.5 * posf2(t, -1.0); }

    Vec3 posf(double t, double i) { return posf2(0.3 * t, i) + posf0(t); }

    // Pushes a point away from its nearest integer lattice point. The wrapped offset d lies in
    // [-0.5, 0.5) per axis before noise: for p = 0.7, x is 1.2 and d is 0.2 - 0.5 = -0.3, the
    // distance from 1.
    Vec3 push(double t, double i, const Vec3& ofs, double lerpEnd) {
        const Vec3 p = posf(t, i) + ofs;
        Vec3 d;
        for (int c = 0; c < 3; ++c) {
            const double x = p[c] + 0.5;
            d[c] = (x - std::floor(x)) - 0.5;
            if (variant_.roundingNoise != 0.0) d[c] += variant_.roundingNoise * (1.0 + std::fabs(p[c])) * uniform();
        }
        const double l = 2.0 * length(d);
        // Smoothstep written out. lerpEnd must stay below 1, or the division breaks; f is 1 up to
        // l = lerpEnd and falls to 0 at l = 1.
        const double s = std::clamp((l - lerpEnd) / (1.0 - lerpEnd), 0.0, 1.0);
        double f = 1.0 - s * s * (3.0 - 2.0 * s);
        if (variant_.roundingNoise != 0.0) f = std::clamp(f + variant_.roundingNoise * uniform(), 0.0, 1.0);
        Vec3 r;
        // At full weight this moves the point out to distance 0.5: with |d| = 0.1, l is 0.2 and
        // the push is 0.1 * (5 - 1) = 0.4 long.
        for (int c = 0; c < 3; ++c) r[c] = (-d[c] + d[c] / l) * f;
        return r;
    }

private:
    // A small deterministic generator (xorshift32) mapped to [-1, 1].
    double uniform() {
        // The divisor is half of 2^32 - 1, so the largest state maps to exactly 1.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_ / 2147483647.5 - 1.0;
    }

    ModelVariant variant_;
    uint32_t state_;
};

}  // namespace

VertexOutput modelVertex(double time, int vertexIndex, double width, double height, const ModelVariant& variant) {
    Motion motion(variant);
    const double t = 0.20 * time;
    const double v = vertexIndex;
    // Spreads neighbouring indices far apart along the sines: v = 0 gives 0, v = 1 gives about
    // 85.15.
    const double i = v + 100.0 * motion.exactArgumentSine(v);
    Vec3 p = motion.posf(t, i);
    Vec3 o{0.0, 0.0, 0.0};
    // Runs from the oldest moment, t - 0.5, to t - 0.05. Each push starts from the offset gathered
    // so far, so the order matters. The fall-off start rises from about -0.72 to 0.89, which gives
    // later moments more weight.
    for (int k = -10; k <= -1; ++k) o = o + motion.push(t + 0.05 * k, i, o, 2.0 - std::exp(-0.1 * k));
    o = o + motion.push(t, i, o, 0.999);
    // The shared path had to be in the position while the pushes were computed; taking it out now
    // keeps the cloud centred.
    p = p - motion.posf0(t);
    p = p + o;

    // Two turns by the angle with cosine 0.8 and sine 0.6: y-z, then x-z.
    const double c = 0.8, s = 0.6 * variant.rotationSign;
    const double y1 = c * p[1] + s * p[2];
    const double z1 = -s * p[1] + c * p[2];
    const double x2 = c * p[0] + s * z1;
    const double z2 = -s * p[0] + c * z1;
    double x = x2, y = y1, z = z2 + 0.7;
    const double q = 0.6 / z;
    x *= q;
    y *= q;

    VertexOutput out;
    out.position = {x, variant.aspect ? y * width / height : y, 0.1 * z, 1.0};
    out.pointSize = 1.0 / z;
    // The lower bound avoids dividing by zero when nothing pushed the point; its colour is then
    // 0.7 in all three channels.
    const double m = std::max(length(o), 1e-9);
    for (int k = 0; k < 3; ++k) out.color[k] = std::fabs(o[k]) / m * 0.3 + 0.7;
    out.color[3] = 1.0;
    if (variant.swapRedBlue) std::swap(out.color[0], out.color[2]);
    out.deflection = o;
    return out;
}

Sensitivity modelSensitivity(double time, int vertexIndex, double width, double height,
                             const ModelVariant& noise, int seeds) {
    // The baseline uses the default variant, so any non-noise change set in the caller's variant
    // counts as deviation too.
    const VertexOutput exact = modelVertex(time, vertexIndex, width, height);
    Sensitivity s;
    for (int seed = 1; seed <= seeds; ++seed) {
        ModelVariant noisy = noise;
        // Replaces the caller's seed, and differs by vertex as well: seed 3 at vertex 5 gives
        // 23762.
        noisy.noiseSeed = static_cast<uint32_t>(seed) * 7919u + static_cast<uint32_t>(vertexIndex);
        const VertexOutput o = modelVertex(time, vertexIndex, width, height, noisy);
        for (int k = 0; k < 3; ++k) s.position = std::max(s.position, std::fabs(o.position[k] - exact.position[k]));
        s.pointSize = std::max(s.pointSize, std::fabs(o.pointSize - exact.pointSize));
        for (int k = 0; k < 3; ++k) s.color = std::max(s.color, std::fabs(o.color[k] - exact.color[k]));
        s.deflection = std::max(s.deflection, length(o.deflection - exact.deflection));
    }
    return s;
}

Image rasteriseFrame(double time, int count, int width, int height, const std::array<double, 3>& clear,
                     const ModelVariant& variant) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.resize(static_cast<size_t>(width) * height * 3);
    std::vector<double> depth(static_cast<size_t>(width) * height, 1.0);
    // Clear values are not clamped here, unlike point colours, so they must lie in 0 to 1.
    for (size_t p = 0; p < depth.size(); ++p)
        for (int c = 0; c < 3; ++c) image.rgb[p * 3 + c] = static_cast<unsigned char>(std::lround(clear[c] * 255.0));
    for (int v = 0; v < count; ++v) {
        const VertexOutput o = modelVertex(time, v, width, height, variant);
        const double w = o.position[3];
        // The test below is negated so that a NaN coordinate is skipped too.
        const double nx = o.position[0] / w, ny = o.position[1] / w, nz = o.position[2] / w;
        // Points outside the clip volume are not drawn.
        if (!(std::fabs(nx) <= 1.0 && std::fabs(ny) <= 1.0 && std::fabs(nz) <= 1.0)) continue;
        const double xw = (nx + 1.0) * 0.5 * width;
        const double yw = (ny + 1.0) * 0.5 * height;
        const double zw = (nz + 1.0) * 0.5;
        // A point at exactly nx = 1 lands on xw = width, one past the last column, and is pulled
        // back.
        const int px = std::min(static_cast<int>(std::floor(xw)), width - 1);
        const int py = std::min(static_cast<int>(std::floor(yw)), height - 1);
        const int row = height - 1 - py;  // window y grows upward, image rows downward
        const size_t index = static_cast<size_t>(row) * width + px;
        // On equal depth the earlier vertex keeps the pixel.
        if (!(zw < depth[index])) continue;
        depth[index] = zw;
        for (int c = 0; c < 3; ++c)
            image.rgb[index * 3 + c] = static_cast<unsigned char>(std::lround(std::clamp(o.color[c], 0.0, 1.0) * 255.0));
    }
    return image;
}
