// The template's render vertex text as it was first written: the motion read
// straight off its definition, every moment's path evaluated in full (301
// sines and 10 exponentials per vertex). The template now ships a faster text
// of the same motion; this one stays as the tests' second GPU reference and
// the benchmark's point of comparison.
#pragma once

#include "effect.h"

#define TF_STRAIGHTFORWARD_RENDER_TEXT \
    TF_SHADER_PRELUDE \
    "in vec4 feedback_data_1;\n" \
    "in vec4 feedback_data_2;\n" \
    "uniform vec2 mouse;\n" \
    "uniform float time;\n" \
    "uniform vec2 resolution;\n" \
    "out vec4 v_color;\n" \
    "vec3 posf2(float t, float i) {\n" \
    "    return 0.2 * vec3(\n" \
    "        sin(t + i * 0.9553) + sin(t * 1.311 + i) + sin(t * 1.4 + i * 1.53) + sin(t * 1.84 + i * 0.76),\n" \
    "        sin(t + i * 0.79553 + 2.1) + sin(t * 1.311 + i * 1.1311 + 2.1) +\n" \
    "            sin(t * 1.4 + i * 1.353 - 2.1) + sin(t * 1.84 + i * 0.476 - 2.1),\n" \
    "        sin(t + i * 0.5553 - 2.1) + sin(t * 1.311 + i * 1.1 - 2.1) +\n" \
    "            sin(t * 1.4 + i * 1.23 + 2.1) + sin(t * 1.84 + i * 0.36 + 2.1));\n" \
    "}\n" \
    "vec3 posf0(float t) {\n" \
    "    return 3.5 * posf2(t, -1.0);\n" \
    "}\n" \
    "vec3 posf(float t, float i) {\n" \
    "    return posf2(0.3 * t, i) + posf0(t);\n" \
    "}\n" \
    "vec3 push(float t, float i, vec3 ofs, float lerpEnd) {\n" \
    "    vec3 pos = posf(t, i) + ofs;\n" \
    "    vec3 d = fract(pos + 0.5) - 0.5;\n" \
    "    float l = 2.0 * length(d);\n" \
    "    float f = 1.0 - smoothstep(lerpEnd, 1.0, l);\n" \
    "    return (-d + d / l) * f;\n" \
    "}\n" \
    "void main() {\n" \
    "    float t = 0.20 * time;\n" \
    "    float i = vertexId + 100.0 * sin(vertexId);\n" \
    "    vec3 pos = posf(t, i);\n" \
    "    vec3 ofs = vec3(0.0);\n" \
    "    for (int k = -10; k <= -1; k++) {\n" \
    "        ofs += push(t + 0.05 * float(k), i, ofs, 2.0 - exp(-0.1 * float(k)));\n" \
    "    }\n" \
    "    ofs += push(t, i, ofs, 0.999);\n" \
    "    pos -= posf0(t);\n" \
    "    pos += ofs;\n" \
    "    pos.yz *= mat2(0.8, 0.6, -0.6, 0.8);\n" \
    "    pos.xz *= mat2(0.8, 0.6, -0.6, 0.8);\n" \
    "    pos.z += 0.7;\n" \
    "    float q = 0.6 / pos.z;\n" \
    "    pos.xy *= q;\n" \
    "    gl_Position = vec4(pos.x, pos.y * resolution.x / resolution.y, 0.1 * pos.z, 1.0);\n" \
    "    gl_PointSize = 1.0 / pos.z;\n" \
    "    float m = max(length(ofs), 1e-9);\n" \
    "    v_color = vec4(abs(ofs) / m * 0.3 + 0.7, 1.0);\n" \
    "}\n"
