// The effect: what the particles are and how they look. The application
// (main.cpp, scene.cpp) keeps the mechanics: start-up, the feedback and draw
// passes, the buffer exchange, input and shut-down. An effect supplies the
// rest, in one source file and four shader files beside it (scripts/new-effect
// makes a starter), linked into its program: the window title, the
// number of particles, their initial records, the four shader texts and a
// few switches of the mechanics (point size, buttons for the feedback
// program, frame rate in the title, blending, depth test, clear colour, the
// frame clock).
//
// The record layout is part of the mechanics: two vec4s, feedback_data_1 at
// attribute location 0 and feedback_data_2 at location 1, captured back from
// feedback_data_1_out and feedback_data_2_out. What the eight floats mean is
// the effect's business.
#pragma once

struct Particle {
    float feedback_data_1[4];
    float feedback_data_2[4];
};
static_assert(sizeof(Particle) == 32, "a particle record is two tightly packed vec4s");

// The window's title.
extern const char* const effectTitle;
// The number of particle records in each buffer, and of points drawn per frame.
extern const int kParticleCount;
// Writes the initial records into `records` (`count` of them, zero-filled
// beforehand). The first upload and every space-bar reset use them.
void initialParticles(Particle* records, int count);
// Whether the render shader's gl_PointSize sets the point size. Desktop GL
// needs GL_PROGRAM_POINT_SIZE for that; without it points are 1 pixel wide.
// OpenGL ES and WebGL always take the shader's size (the TF_GLES build
// ignores the switch).
extern const bool effectProgramPointSize;
// Whether the feedback program learns that a mouse button is held: when
// true, the feedback pass sets uniform_feedback to (1, 0, 0, 0) while SDL's
// mouse state has the left or right button down at the pass, and to
// (0, 0, 0, 0) otherwise. When false it is (0, 0, 0, 0) and the pass does not
// ask SDL.
extern const bool effectFeedsButtons;
// Whether the window's title shows the frame rate: "<effectTitle> - N fps",
// updated about once a second from the frame clock. When false the title
// stays effectTitle.
extern const bool effectShowsFrameRate;

// The fixed GL state the draw pass runs under. Blending: alpha blends by
// the fragment's alpha (SRC_ALPHA, ONE_MINUS_SRC_ALPHA), additive adds it
// (SRC_ALPHA, ONE: overlapping points brighten, as fire or sparks want),
// off draws opaque. The depth test keeps the nearest point per pixel (LESS);
// off, later points draw over earlier ones. The clear colour is RGBA.
enum class EffectBlending { alpha, additive, off };
extern const EffectBlending effectBlending;
extern const bool effectDepthTest;
extern const float effectClearColor[4];
// Whether both programs receive the frame clock, in two uniforms the effect
// declares: `uniform float time_step;`, the frame's time step in seconds,
// and `uniform int frame;`, the frame's index since the start or the last
// reset (0 first). The step is the length of the previous frame, from SDL's
// integer tick count (whole milliseconds, exact however long the program
// runs, also across the counter's wrap after 49.7 days): 0 on the first
// frame and the first after a reset, never negative, at most kMaxTimeStep,
// so a stall (a dragged window, a slow frame) never makes a long step. When
// false neither program is asked for them.
extern const bool effectClock;
inline constexpr float kMaxTimeStep = 0.05f;

// The head of every shader text: GLSL ES 3.00 (which OpenGL ES 3.0 and
// WebGL 2 take too), high precision for all arithmetic, and `vertexId`, the
// vertex index as a float. Fragment texts never expand the macro, so they
// compile although gl_VertexID does not exist in their stage.
#define TF_SHADER_PRELUDE          \
    "#version 300 es\n"            \
    "precision highp float;\n"     \
    "precision highp int;\n"       \
    "#define vertexId float(gl_VertexID)\n"

// The four GLSL ES 3.00 texts: feedback vertex and fragment, render vertex
// and fragment. The feedback program reads a record and writes its successor;
// the render program draws one point per record. They are not written here
// but in four files beside the effect's source (for src/my_effect.cpp:
// src/my_effect.feedback.vert, .feedback.frag, .render.vert, .render.frag),
// which the build embeds after TF_SHADER_PRELUDE and a #line directive, so
// the driver's logs give the lines of the files.
extern const char* const feedback_shader;
extern const char* const feedback_shader_f;
extern const char* const vShaderSrc;
extern const char* const fShaderSrc;
// Made by the build beside the texts: the four files' names relative to the
// source tree, in the order above, for messages.
extern const char* const effectShaderFiles[4];
