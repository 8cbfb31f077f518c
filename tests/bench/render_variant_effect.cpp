// A program's effect with another render vertex text, for the benchmark's
// side-by-side comparison of render texts: everything else is the effect's
// own definition (TF_EFFECT_SOURCE), included whole with its render vertex
// text and its title renamed. TF_RENDER_TEXT names the text (a macro of
// straightforward_render.h or floor_render.h); TF_VARIANT_TITLE is the
// window's title, so that the benchmark finds this build's window and no
// other.
#define vShaderSrc effectRenderVertexText
#define effectTitle effectOwnTitle
#include TF_EFFECT_SOURCE
#undef effectTitle
#undef vShaderSrc

#include "floor_render.h"
#include "straightforward_render.h"

extern const char* const vShaderSrc;
extern const char* const effectTitle;
const char* const vShaderSrc = TF_RENDER_TEXT;
const char* const effectTitle = TF_VARIANT_TITLE;
