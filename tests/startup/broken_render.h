// A render vertex text that does not compile (it uses an undeclared name):
// the program built from broken_render_effect.cpp carries it, and the
// start-up table compiles it to learn the driver's log.
#pragma once

#define TF_BROKEN_RENDER_TEXT            \
    "#version 300 es\n"                  \
    "in vec4 feedback_data_1;\n"         \
    "void main() {\n"                    \
    "    gl_Position = feedback_data_1 * undeclared_scale;\n" \
    "}\n"
