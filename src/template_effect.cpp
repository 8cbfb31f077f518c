// The template's effect: 50,000 records that start as zeros and gain 0.01 in
// their first component every frame, and points whose place, size and colour
// follow a closed-form path of the time, the vertex index and the window size.
// The render shader does not read the records: they are where your own
// particle state goes.
#include "effect.h"

const char* const effectTitle = "Transform Feedback template";
const int kParticleCount = 50000;
const bool effectProgramPointSize = false;
const bool effectFeedsButtons = false;
const bool effectShowsFrameRate = false;
const EffectBlending effectBlending = EffectBlending::alpha;
const bool effectDepthTest = true;
const float effectClearColor[4] = {0.098f, 0.098f, 0.12f, 1.0f};
const bool effectClock = false;

// Every record starts as zeros: the block comes zero-filled.
void initialParticles(Particle*, int) {}

// The four shader texts are files beside this one, which the build embeds
// (CMakeLists.txt, tf_program) as feedback_shader, feedback_shader_f,
// vShaderSrc and fShaderSrc, each after TF_SHADER_PRELUDE (effect.h):
//
// template_effect.feedback.vert: one step of the particle record. Its
//   outputs are captured interleaved into the target buffer; the uniforms
//   are declared for the application to set but do not affect the step.
// template_effect.feedback.frag: never runs: the feedback pass discards
//   every primitive before rasterisation.
// template_effect.render.vert: each point's place, size and colour in closed
//   form from the time, the vertex index and the window size. Each index
//   follows a sum of sines around a common path; the path is pushed out of
//   the spheres of radius 0.5 around integer points, looking back ten
//   moments; the common path is taken off, the result turned twice and
//   divided by its depth. The colour follows the direction of the total push.
//   The eleven moments lie a fixed step apart, so the text takes the sine
//   and cosine of each angle once, at the time t, and reaches the earlier
//   moments by angle addition with constant factors: 33 sines and cosines
//   per vertex instead of 301 (the motion read straight off its definition
//   is kept in tests/support/straightforward_render.h, and the tests compare
//   the two). Every constant is an expression of the motion's own numbers,
//   which the compiler evaluates.
// template_effect.render.frag: the point's colour.
