// A CPU model of the attractor's step in double precision, written from the
// effect's rules as its header states them (not from the shader text).
//
// Tolerance. The model runs in double on the very float inputs the GPU gets,
// and carries a bound of the GPU's error along with every record. Its
// sources: sin and cos within 2^-11 absolute (the GL's bound for them), which
// moves a home target by up to radius * 2^-11; single-precision rounding of
// each operation, 2^-24 relative, taken eight times per result (no
// expression in the step has more than eight operations); exp within a few
// ulps. The bound of the velocity grows by k * (position error + target
// error) * dt + the rounding of its terms, that of the position by the
// velocity's times dt + its rounding. The test allows twice that bound: a
// rule changed by a percent (a constant, the clamp, the damping, the
// direction of y) moves records far beyond it.
#pragma once

#include <cstdint>

// The effect's rules, as constants of the model.
constexpr double kMaxStep = 0.05, kPullRate = 30.0, kHomeRate = 4.0, kDamping = 2.0, kDiscRadius = 0.8;

struct Step {
    uint32_t ticks;  // the frame clock in ms
    float x, y;      // mouse in window pixels
    bool held;       // a button held at the pass
};

// The feedback program's `time` for a frame clock, as the application forms it.
float feedbackTime(uint32_t ticks);
// The mechanics' time step (`time_step`, effect.h) of a frame whose clock
// reads `ticks` after a frame whose clock read `previous`: the unsigned
// difference in seconds, at most kMaxStep. A run's first frame, and the first
// after a reset, get 0 instead.
float timeStepOf(uint32_t previous, uint32_t ticks);

// One record in double, with the bound of the GPU's error in its position
// (ep) and velocity (ev). `spare` is the component the effect does not use.
struct Model {
    double px, py, vx, vy, spare, radius, angle, pull;
    double ep = 0, ev = 0;
};

Model modelOf(const float* record);
// One step of the frame `s` with the time step `dt` (as the GPU gets it).
void step(Model& m, const Step& s, float dt);
