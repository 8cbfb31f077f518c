// A program's effect with a render vertex text that does not compile, for
// the start-up table: the program built from it must stop with the library's
// diagnostic after the compile log. Everything else is the effect's own
// definition (TF_EFFECT_SOURCE), included whole with its render vertex text
// renamed.
#define vShaderSrc effectRenderVertexText
#include TF_EFFECT_SOURCE
#undef vShaderSrc

#include "broken_render.h"

extern const char* const vShaderSrc;
const char* const vShaderSrc = TF_BROKEN_RENDER_TEXT;
