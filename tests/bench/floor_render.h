// The benchmark's floor for the template's draw pass: a render vertex text
// with the template's inputs, uniforms and outputs (position, point size,
// colour) that places each point cheaply from its index, on a sunflower
// spiral turning with the time: a square root, a sine and a cosine per
// vertex where the template's text takes hundreds of sines. Points land on
// the screen, so the rasteriser and the fragment stage keep their share.
#pragma once

#include "effect.h"

#define TF_FLOOR_RENDER_TEXT \
    TF_SHADER_PRELUDE \
    "in vec4 feedback_data_1;\n" \
    "in vec4 feedback_data_2;\n" \
    "uniform vec2 mouse;\n" \
    "uniform float time;\n" \
    "uniform vec2 resolution;\n" \
    "out vec4 v_color;\n" \
    "void main() {\n" \
    "    float r = 0.8 * sqrt(fract(vertexId * 0.0000199));\n" \
    "    float a = vertexId * 2.3999632 + 0.1 * time;\n" \
    "    gl_Position = vec4(r * cos(a) * resolution.y / resolution.x, r * sin(a), 0.07, 1.0);\n" \
    "    gl_PointSize = 1.0;\n" \
    "    v_color = vec4(0.85, 0.85, 0.85, 1.0);\n" \
    "}\n"
