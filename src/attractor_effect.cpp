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
//   feedback_data_2 = (time of the last step, home radius, home angle, pull)
//       time of the last step: the feedback program's `time` (hundreds of
//           seconds) when the record was last stepped; -1 before its first
//           step, which the initial records and every reset bring back;
//       home radius and home angle (radians): the particle's place on the
//           disc at a turn of 0; the disc turns once every 20 seconds;
//       pull: how strongly the mouse pulls this particle, 0.6 to 1.0, so
//           that pulled particles spread out instead of moving as one.
// The feedback program carries the last three components through unchanged.
//
// The step, with dt in seconds:
//   dt = 0 for the first step (no earlier time in the record); otherwise
//        (time - last) * 100 clamped to [0, 0.05]: a stall (a dragged
//        window, a slow frame) never makes a step longer than 50 ms, and a
//        clock that goes back (SDL's counter wraps after 49.7 days) makes an
//        empty step;
//   target = the mouse while a button is held (uniform_feedback.x = 1),
//        else the particle's home turned by 2 pi * fract(time * 5);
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
        b[0] = -1.0f;
        b[1] = float(radius);
        b[2] = float(angle);
        b[3] = float(0.6 + 0.4 * std::fmod(i * goldenFraction, 1.0));
    }
}

// Feedback program: one step of position and velocity (see the top of this
// file). uniform_feedback.x is 1.0 while a mouse button is held
// (effectFeedsButtons); resolution is the reference size 1280 x 720.
const char* const feedback_shader =
    TF_SHADER_PRELUDE
    "in vec4 feedback_data_1;\n"
    "in vec4 feedback_data_2;\n"
    "out vec4 feedback_data_1_out;\n"
    "out vec4 feedback_data_2_out;\n"
    "uniform vec4 uniform_feedback;\n"
    "uniform vec2 mouse;\n"
    "uniform float time;\n"
    "uniform vec2 resolution;\n"
    "const float kMaxStep = 0.05;\n"
    "const float kPull = 30.0;\n"
    "const float kHome = 4.0;\n"
    "const float kDamping = 2.0;\n"
    "void main() {\n"
    "    vec2 p = feedback_data_1.xy;\n"
    "    vec2 v = feedback_data_1.zw;\n"
    "    float last = feedback_data_2.x;\n"
    "    float dt = last < 0.0 ? 0.0 : clamp((time - last) * 100.0, 0.0, kMaxStep);\n"
    "    vec2 target;\n"
    "    float k;\n"
    "    if (uniform_feedback.x > 0.5) {\n"
    "        target = vec2((mouse.x * 2.0 - 1.0) * resolution.x / resolution.y, 1.0 - mouse.y * 2.0);\n"
    "        k = kPull * feedback_data_2.w;\n"
    "    } else {\n"
    "        float a = feedback_data_2.z + 6.28318531 * fract(time * 5.0);\n"
    "        target = feedback_data_2.y * vec2(cos(a), sin(a));\n"
    "        k = kHome;\n"
    "    }\n"
    "    v = (v + k * (target - p) * dt) * exp(-kDamping * dt);\n"
    "    p += v * dt;\n"
    "    feedback_data_1_out = vec4(p, v);\n"
    "    feedback_data_2_out = vec4(time, feedback_data_2.yzw);\n"
    "    gl_Position = vec4(0.0);\n"
    "}\n";

// Never runs: the feedback pass discards every primitive before rasterisation.
const char* const feedback_shader_f =
    TF_SHADER_PRELUDE
    "out vec4 out_color;\n"
    "void main() {\n"
    "    out_color = vec4(1.0);\n"
    "}\n";

// Render program: each point where its record says, in world units scaled
// to the window's aspect; colour and size by speed: slow points are small
// and blue, fast ones (2 units per second and more) larger and orange.
const char* const vShaderSrc =
    TF_SHADER_PRELUDE
    "in vec4 feedback_data_1;\n"
    "in vec4 feedback_data_2;\n"
    "uniform vec2 mouse;\n"
    "uniform float time;\n"
    "uniform vec2 resolution;\n"
    "out vec4 v_color;\n"
    "void main() {\n"
    "    vec2 p = feedback_data_1.xy;\n"
    "    float s = sqrt(clamp(length(feedback_data_1.zw) / 2.0, 0.0, 1.0));\n"
    "    gl_Position = vec4(p.x * resolution.y / resolution.x, p.y, 0.0, 1.0);\n"
    "    gl_PointSize = 1.5 + 1.5 * s;\n"
    "    v_color = vec4(mix(vec3(0.25, 0.45, 1.0), vec3(1.0, 0.6, 0.2), s), 1.0);\n"
    "}\n";

const char* const fShaderSrc =
    TF_SHADER_PRELUDE
    "in vec4 v_color;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "    fragColor = v_color;\n"
    "}\n";
