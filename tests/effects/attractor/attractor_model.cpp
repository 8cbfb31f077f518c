/*
 * Advances one record in double from the float inputs the GPU gets, carrying an error bound beside
 * the state. Callers form the time step with timeStepOf, then pass the same Model through step
 * once per frame, in frame order. Each call builds on the position, velocity and bounds the last
 * one left.
 */
#include "attractor_model.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kEps = 1.0 / 16777216.0;  // 2^-24
constexpr double kTrigError = 1.0 / 2048.0;  // 2^-11

}  // namespace

// Above 2^24 ticks the float conversion rounds: near 864000000 neighbouring floats are 64 apart,
// so successive frames can share a time.
float feedbackTime(uint32_t ticks) { return float(ticks) / 100000.0f; }

float timeStepOf(uint32_t previous, uint32_t ticks) {
    // Unsigned subtraction survives the counter's wrap: from 4294967286 to 6 gives 16 ticks, 0.016
    // s.
    return std::min(float(uint32_t(ticks - previous)) / 1000.0f, float(kMaxStep));
}

Model modelOf(const float* r) {
    return Model{r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]};
}

void step(Model& m, const Step& s, float stepSeconds) {
    const double time = feedbackTime(s.ticks);
    const double mouseX = double(float(s.x / 1280.0f)), mouseY = double(float(s.y / 720.0f));
    const double dt = stepSeconds;
    double tx, ty, k, targetError;
    if (s.held) {
        // Pixel (960, 180) becomes about (0.889, 0.5), y pointing up.
        tx = (mouseX * 2 - 1) * 1280.0 / 720.0;
        ty = 1 - mouseY * 2;
        k = kPullRate * m.pull;
        targetError = 8 * kEps * (std::fabs(tx) + std::fabs(ty));
    } else {
        const double turn = time * 5 - std::floor(time * 5);
        const double a = m.angle + 2 * kPi * turn;
        tx = m.radius * std::cos(a);
        ty = m.radius * std::sin(a);
        k = kHomeRate;
        // The turn is taken of a float product: its rounding moves the angle.
        targetError = m.radius * (kTrigError + 2 * kPi * 8 * kEps * time * 5) + 8 * kEps * m.radius;
    }
    const double dx = tx - m.px, dy = ty - m.py;
    const double damp = std::exp(-kDamping * dt);
    const double vx = (m.vx + k * dx * dt) * damp;
    const double vy = (m.vy + k * dy * dt) * damp;
    // Uses the velocity just computed, not the old one.
    const double px = m.px + vx * dt;
    const double py = m.py + vy * dt;
    const double dtError = 8 * kEps * dt;
    const double accel = k * (std::fabs(dx) + std::fabs(dy));
    // Must precede the ep update: this reads the old ep, and ep then needs the new ev.
    m.ev = (m.ev + k * (m.ep + targetError) * dt + accel * dtError) * damp +
           8 * kEps * (std::fabs(vx) + std::fabs(vy) + accel * dt);
    m.ep = m.ep + m.ev * dt + (std::fabs(vx) + std::fabs(vy)) * dtError +
           8 * kEps * (std::fabs(px) + std::fabs(py));
    m.px = px;
    m.py = py;
    m.vx = vx;
    m.vy = vy;
}

