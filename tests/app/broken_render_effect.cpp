// The template's effect with a render vertex text that does not compile, for
// the start-up table: the program built from it must stop with the library's
// diagnostic after the compile log. Everything else is the template's own
// definition, included whole with its render vertex text renamed.
#define vShaderSrc templateRenderVertexText
#include "template_effect.cpp"
#undef vShaderSrc

#include "broken_render.h"

extern const char* const vShaderSrc;
const char* const vShaderSrc = TF_BROKEN_RENDER_TEXT;
