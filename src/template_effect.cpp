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
//
// The eleven moments lie a fixed step apart, so the text takes the sine and
// cosine of each angle once, at the time t, and reaches the earlier moments
// by angle addition with constant factors: 33 sines and cosines per vertex
// instead of 301 (the motion read straight off its definition is kept in
// tests/support/straightforward_render.h, and the tests compare the two).
// Every constant is written as an expression of the motion's own numbers;
// the compiler evaluates them.
const char* const vShaderSrc =
    TF_SHADER_PRELUDE
    "in vec4 feedback_data_1;\n"
    "in vec4 feedback_data_2;\n"
    "uniform vec2 mouse;\n"
    "uniform float time;\n"
    "uniform vec2 resolution;\n"
    "out vec4 v_color;\n"
    "// The path of index i at clock T: per axis 0.2 times the sum over the four time\n"
    "// factors r of sin(r T + b i + p), b and p the term's index factor and phase.\n"
    "// A point follows the path of its index on clock 0.3 t (its own path) plus\n"
    "// the common path, 3.5 times the path of index -1 on clock t.\n"
    "const vec4 RATE = vec4(1.0, 1.311, 1.4, 1.84);\n"
    "const vec4 INDEX_X = vec4(0.9553, 1.0, 1.53, 0.76);\n"
    "const vec4 INDEX_Y = vec4(0.79553, 1.1311, 1.353, 0.476);\n"
    "const vec4 INDEX_Z = vec4(0.5553, 1.1, 1.23, 0.36);\n"
    "const vec4 PHASE_X = vec4(0.0);\n"
    "const vec4 PHASE_Y = vec4(2.1, 2.1, -2.1, -2.1);\n"
    "const vec4 PHASE_Z = vec4(-2.1, -2.1, 2.1, 2.1);\n"
    "const float OWN_SCALE = 0.2;\n"
    "const float COMMON_SCALE = 3.5 * 0.2;\n"
    "const float OWN_CLOCK = 0.3;\n"
    "// The pushes look at the moments t + STEP k, k = -10 .. 0. There an angle\n"
    "// x + r h k (x its value at t, h the clock's step: OWN_CLOCK * STEP for the\n"
    "// own path, STEP for the common one) has, by angle addition,\n"
    "//     sin(x + r h k) = sin(x) cos(r h k) + cos(x) sin(r h k),\n"
    "// where cos(r h k) and sin(r h k) are constants: each of the twelve own\n"
    "// angles needs its sine and cosine at t once. The common path's angles are\n"
    "// r t + (p - b) with a constant phase p - b, so again by angle addition\n"
    "//     sin(r t + (p - b)) = sin(r t) cos(p - b) + cos(r t) sin(p - b),\n"
    "//     cos(r t + (p - b)) = cos(r t) cos(p - b) - sin(r t) sin(p - b),\n"
    "// and the sines and cosines of the four r t give all twelve.\n"
    "// The common path stays inside every push (it moves the spheres under the\n"
    "// point, differently at each moment) and only the drawn position at t\n"
    "// leaves it out: own path at t plus the pushes.\n"
    "const float STEP = 0.05;\n"
    "const vec4 OWN_STEP = OWN_CLOCK * STEP * RATE;\n"
    "const vec4 COMMON_STEP = STEP * RATE;\n"
    "const vec4 COMMON_PHASE_X = PHASE_X - INDEX_X;\n"
    "const vec4 COMMON_PHASE_Y = PHASE_Y - INDEX_Y;\n"
    "const vec4 COMMON_PHASE_Z = PHASE_Z - INDEX_Z;\n"
    "// Scaled sines and cosines of the angles at t: one column per axis, one row\n"
    "// per time factor. Set once per vertex by main.\n"
    "mat3x4 ownSin;\n"
    "mat3x4 ownCos;\n"
    "mat3x4 commonSin;\n"
    "mat3x4 commonCos;\n"
    "// sin(a + p) and cos(a + p) from sin(a) and cos(a).\n"
    "vec4 sinOfSum(vec4 sinA, vec4 cosA, vec4 p) {\n"
    "    return sinA * cos(p) + cosA * sin(p);\n"
    "}\n"
    "vec4 cosOfSum(vec4 sinA, vec4 cosA, vec4 p) {\n"
    "    return cosA * cos(p) - sinA * sin(p);\n"
    "}\n"
    "// Own plus common path at the moment t + STEP k. A row vector times a\n"
    "// matrix sums each axis's four terms.\n"
    "vec3 pathAt(float k) {\n"
    "    vec4 ownTurn = k * OWN_STEP;\n"
    "    vec4 commonTurn = k * COMMON_STEP;\n"
    "    return cos(ownTurn) * ownSin + sin(ownTurn) * ownCos +\n"
    "        cos(commonTurn) * commonSin + sin(commonTurn) * commonCos;\n"
    "}\n"
    "// Out of the sphere of radius 0.5 around the nearest integer point, onto its\n"
    "// surface where 2 |d| <= lerpEnd, fading to no push at the surface itself.\n"
    "vec3 push(vec3 pos, float lerpEnd) {\n"
    "    vec3 d = fract(pos + 0.5) - 0.5;\n"
    "    float l = 2.0 * length(d);\n"
    "    float f = 1.0 - smoothstep(lerpEnd, 1.0, l);\n"
    "    return (-d + d / l) * f;\n"
    "}\n"
    "// The push at the earlier moment t + STEP k (k < 0) on the path moved by\n"
    "// the pushes before it. Called with constant k, so that its turns and its\n"
    "// fall-off start 2 - e^(-0.1 k) fold into constants.\n"
    "vec3 pushAt(float k, vec3 ofs) {\n"
    "    return push(pathAt(k) + ofs, 2.0 - exp(-0.1 * k));\n"
    "}\n"
    "void main() {\n"
    "    float t = 0.20 * time;\n"
    "    float i = vertexId + 100.0 * sin(vertexId);\n"
    "    float ownT = OWN_CLOCK * t;\n"
    "    vec4 ownX = ownT * RATE + i * INDEX_X + PHASE_X;\n"
    "    vec4 ownY = ownT * RATE + i * INDEX_Y + PHASE_Y;\n"
    "    vec4 ownZ = ownT * RATE + i * INDEX_Z + PHASE_Z;\n"
    "    ownSin = OWN_SCALE * mat3x4(sin(ownX), sin(ownY), sin(ownZ));\n"
    "    ownCos = OWN_SCALE * mat3x4(cos(ownX), cos(ownY), cos(ownZ));\n"
    "    vec4 sinRT = sin(t * RATE);\n"
    "    vec4 cosRT = cos(t * RATE);\n"
    "    commonSin = COMMON_SCALE * mat3x4(sinOfSum(sinRT, cosRT, COMMON_PHASE_X),\n"
    "                                      sinOfSum(sinRT, cosRT, COMMON_PHASE_Y),\n"
    "                                      sinOfSum(sinRT, cosRT, COMMON_PHASE_Z));\n"
    "    commonCos = COMMON_SCALE * mat3x4(cosOfSum(sinRT, cosRT, COMMON_PHASE_X),\n"
    "                                      cosOfSum(sinRT, cosRT, COMMON_PHASE_Y),\n"
    "                                      cosOfSum(sinRT, cosRT, COMMON_PHASE_Z));\n"
    "    vec3 ofs = vec3(0.0);\n"
    "    ofs += pushAt(-10.0, ofs);\n"
    "    ofs += pushAt(-9.0, ofs);\n"
    "    ofs += pushAt(-8.0, ofs);\n"
    "    ofs += pushAt(-7.0, ofs);\n"
    "    ofs += pushAt(-6.0, ofs);\n"
    "    ofs += pushAt(-5.0, ofs);\n"
    "    ofs += pushAt(-4.0, ofs);\n"
    "    ofs += pushAt(-3.0, ofs);\n"
    "    ofs += pushAt(-2.0, ofs);\n"
    "    ofs += pushAt(-1.0, ofs);\n"
    "    // The moment t itself, turned by nothing: each axis's four terms summed.\n"
    "    vec3 own = vec4(1.0) * ownSin;\n"
    "    ofs += push(own + vec4(1.0) * commonSin + ofs, 0.999);\n"
    "    vec3 pos = own + ofs;\n"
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
