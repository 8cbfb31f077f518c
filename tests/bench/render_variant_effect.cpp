// A program's effect with another render vertex text, for the benchmark's
// side-by-side comparison of render texts: everything else is the effect's
// own definition, its source (TF_EFFECT_SOURCE) and the source the build
// made of its shader files (TF_EFFECT_SHADERS), included whole with its
// title and its render vertex text renamed. TF_RENDER_TEXT names the text (a macro of
// straightforward_render.h or floor_render.h); TF_VARIANT_TITLE is the
// window's title, so that the benchmark finds this build's window and no
// other.
#define effectTitle effectOwnTitle
#include TF_EFFECT_SOURCE
#undef effectTitle
#define vShaderSrc effectRenderVertexText
#include TF_EFFECT_SHADERS
#undef vShaderSrc

#include "floor_render.h"
#include "straightforward_render.h"

extern const char* const vShaderSrc;
extern const char* const effectTitle;
const char* const vShaderSrc = TF_RENDER_TEXT;
const char* const effectTitle = TF_VARIANT_TITLE;
