// The template's effect: 50,000 records that start as zeros and gain 0.01 in
// their first component every frame, and points whose place, size and colour
// follow a closed-form path of the time, the vertex index and the window size.
// The render shader does not read the records: they are where your own
// particle state goes.
//
// Shader texts are one C string line per shader line, so that driver logs
// point at the right line; each starts with TF_SHADER_PRELUDE (effect.h).
#include "effect.h"

const char* const effectTitle = "Transform Feedback template";
const int kParticleCount = 50000;
const bool effectProgramPointSize = false;
const bool effectFeedsButtons = false;
const bool effectShowsFrameRate = false;

// Every record starts as zeros: the block comes zero-filled.
void initialParticles(Particle*, int) {}

// Feedback program: one step of the particle record. Its outputs are captured
// interleaved into the target buffer; the uniforms are declared for the
// application to set but do not affect the step.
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
    "void main() {\n"
    "    feedback_data_1_out = feedback_data_1;\n"
    "    feedback_data_1_out.x += 0.01;\n"
    "    feedback_data_2_out = feedback_data_2;\n"
    "    gl_Position = vec4(0.0);\n"
    "}\n";

// Never runs: the feedback pass discards every primitive before rasterisation.
const char* const feedback_shader_f =
    TF_SHADER_PRELUDE
    "out vec4 out_color;\n"
    "void main() {\n"
    "    out_color = vec4(1.0);\n"
    "}\n";

// Render program: each point's place, size and colour in closed form from the
// time, the vertex index and the window size. Each index follows a sum of
// sines around a common path; the path is pushed out of the spheres of radius
// 0.5 around integer points, looking back ten moments; the common path is
// taken off, the result turned twice and divided by its depth. The colour
// follows the direction of the total push.
const char* const vShaderSrc =
    TF_SHADER_PRELUDE
    "in vec4 feedback_data_1;\n"
    "in vec4 feedback_data_2;\n"
    "uniform vec2 mouse;\n"
    "uniform float time;\n"
    "uniform vec2 resolution;\n"
    "out vec4 v_color;\n"
    "vec3 posf2(float t, float i) {\n"
    "    return 0.2 * vec3(\n"
    "        sin(t + i * 0.9553) + sin(t * 1.311 + i) + sin(t * 1.4 + i * 1.53) + sin(t * 1.84 + i * 0.76),\n"
    "        sin(t + i * 0.79553 + 2.1) + sin(t * 1.311 + i * 1.1311 + 2.1) +\n"
    "            sin(t * 1.4 + i * 1.353 - 2.1) + sin(t * 1.84 + i * 0.476 - 2.1),\n"
    "        sin(t + i * 0.5553 - 2.1) + sin(t * 1.311 + i * 1.1 - 2.1) +\n"
    "            sin(t * 1.4 + i * 1.23 + 2.1) + sin(t * 1.84 + i * 0.36 + 2.1));\n"
    "}\n"
    "vec3 posf0(float t) {\n"
    "    return 3.5 * posf2(t, -1.0);\n"
    "}\n"
    "vec3 posf(float t, float i) {\n"
    "    return posf2(0.3 * t, i) + posf0(t);\n"
    "}\n"
    "vec3 push(float t, float i, vec3 ofs, float lerpEnd) {\n"
    "    vec3 pos = posf(t, i) + ofs;\n"
    "    vec3 d = fract(pos + 0.5) - 0.5;\n"
    "    float l = 2.0 * length(d);\n"
    "    float f = 1.0 - smoothstep(lerpEnd, 1.0, l);\n"
    "    return (-d + d / l) * f;\n"
    "}\n"
    "void main() {\n"
    "    float t = 0.20 * time;\n"
    "    float i = vertexId + 100.0 * sin(vertexId);\n"
    "    vec3 pos = posf(t, i);\n"
    "    vec3 ofs = vec3(0.0);\n"
    "    for (int k = -10; k <= -1; k++) {\n"
    "        ofs += push(t + 0.05 * float(k), i, ofs, 2.0 - exp(-0.1 * float(k)));\n"
    "    }\n"
    "    ofs += push(t, i, ofs, 0.999);\n"
    "    pos -= posf0(t);\n"
    "    pos += ofs;\n"
    "    pos.yz *= mat2(0.8, 0.6, -0.6, 0.8);\n"
    "    pos.xz *= mat2(0.8, 0.6, -0.6, 0.8);\n"
    "    pos.z += 0.7;\n"
    "    float q = 0.6 / pos.z;\n"
    "    pos.xy *= q;\n"
    "    gl_Position = vec4(pos.x, pos.y * resolution.x / resolution.y, 0.1 * pos.z, 1.0);\n"
    "    gl_PointSize = 1.0 / pos.z;\n"
    "    float m = max(length(ofs), 1e-9);\n"
    "    v_color = vec4(abs(ofs) / m * 0.3 + 0.7, 1.0);\n"
    "}\n";

const char* const fShaderSrc =
    TF_SHADER_PRELUDE
    "in vec4 v_color;\n"
    "out vec4 fragColor;\n"
    "void main() {\n"
    "    fragColor = v_color;\n"
    "}\n";
