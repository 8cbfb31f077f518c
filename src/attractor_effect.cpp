// The attractor: 250,000 particles whose records drive the picture. At rest
// they turn as a disc around the window's centre; while the left or right
// button is held they are pulled towards the mouse, and after the release
// they find their way back onto the disc.
//
// World units: the origin is the window's centre, y points up, and the
// window's height spans 2 units (from -1 to 1); the width spans
// 2 * width / height, so the disc stays round in any window.
//
// The record (two vec4s, as the mechanics require):
//   feedback_data_1 = (position x, position y, velocity x, velocity y)
//       position in world units, velocity in world units per second;
//   feedback_data_2 = (unused, home radius, home angle, pull)
//       unused: 0, carried through like the rest;
//       home radius and home angle (radians): the particle's place on the
//           disc at a turn of 0; the disc turns once every 20 seconds;
//       pull: how strongly the mouse pulls this particle, 0.6 to 1.0, so
//           that pulled particles spread out instead of moving as one.
// The feedback program carries feedback_data_2 through unchanged.
//
// The step, with dt the mechanics' time step of the frame (effectClock:
// `time_step`, 0 on the first frame and after a reset, at most 0.05 s):
//   target = the mouse while a button is held (uniform_feedback.x = 1),
//        else the particle's home turned by 2 pi * fract(time * 5) (`time`
//        is in hundreds of seconds);
//   k = 30 * pull per second squared towards the mouse, 4 towards home;
//   semi-implicit Euler with exact exponential damping (rate 2 per second):
//     v' = (v + k * (target - p) * dt) * exp(-2 * dt),   p' = p + v' * dt.
// The mouse reaches the program divided by the reference size 1280 x 720
// (y down from the top edge), and the program's resolution is always that
// size: target = ((mouse.x * 2 - 1) * 1280 / 720, 1 - mouse.y * 2).
#include "effect.h"

#include <cmath>

const char* const effectTitle = "Attractor";
const int kParticleCount = 250000;
const bool effectProgramPointSize = true;
const bool effectFeedsButtons = true;
const bool effectShowsFrameRate = true;
const EffectBlending effectBlending = EffectBlending::alpha;
const bool effectDepthTest = true;
const float effectClearColor[4] = {0.098f, 0.098f, 0.12f, 1.0f};
const bool effectClock = true;

// The disc's radius in world units, and the turn of the disc per second.
static const double kDiscRadius = 0.8;
static const double kTurnPerSecond = 2.0 * 3.14159265358979323846 / 20.0;

// A sunflower spiral: record i sits at radius R * sqrt((i + 0.5) / count)
// and angle i * the golden angle, which covers the disc evenly for any
// count. Each starts at home, already moving with the turning disc.
void initialParticles(Particle* records, int count) {
    const double pi = 3.14159265358979323846;
    const double goldenAngle = pi * (3.0 - std::sqrt(5.0));
    const double goldenFraction = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < count; ++i) {
        const double radius = kDiscRadius * std::sqrt((i + 0.5) / count);
        const double angle = std::fmod(i * goldenAngle, 2.0 * pi);
        const double speed = radius * kTurnPerSecond;
        float* a = records[i].feedback_data_1;
        float* b = records[i].feedback_data_2;
        a[0] = float(radius * std::cos(angle));
        a[1] = float(radius * std::sin(angle));
        a[2] = float(-speed * std::sin(angle));
        a[3] = float(speed * std::cos(angle));
        b[0] = 0.0f;
        b[1] = float(radius);
        b[2] = float(angle);
        b[3] = float(0.6 + 0.4 * std::fmod(i * goldenFraction, 1.0));
    }
}

// The four shader texts are files beside this one, which the build embeds
// (CMakeLists.txt, tf_program) as feedback_shader, feedback_shader_f,
// vShaderSrc and fShaderSrc, each after TF_SHADER_PRELUDE (effect.h):
//
// attractor_effect.feedback.vert: one step of position and velocity (see
//   the top of this file). uniform_feedback.x is 1.0 while a mouse button is
//   held (effectFeedsButtons); resolution is the reference size 1280 x 720.
// attractor_effect.feedback.frag: never runs: the feedback pass discards
//   every primitive before rasterisation.
// attractor_effect.render.vert: each point where its record says, in world
//   units scaled to the window's aspect; colour and size by speed: slow
//   points are small and blue, fast ones (2 units per second and more)
//   larger and orange.
// attractor_effect.render.frag: the point's colour.
