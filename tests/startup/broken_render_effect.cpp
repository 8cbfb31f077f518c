// A program's effect with a render vertex text that does not compile, for
// the start-up table: the program built from it must stop with the library's
// diagnostic after the compile log. Everything else is the effect's own
// definition: its source (TF_EFFECT_SOURCE) and the source the build made of
// its shader files (TF_EFFECT_SHADERS), included whole with the render
// vertex text renamed.
#include TF_EFFECT_SOURCE
#define vShaderSrc effectRenderVertexText
#include TF_EFFECT_SHADERS
#undef vShaderSrc

#include "broken_render.h"

extern const char* const vShaderSrc;
const char* const vShaderSrc = TF_BROKEN_RENDER_TEXT;
