// GL utility library: shader building, array buffers, the context report,
// projection matrices and texture loading. Every function needs a current GL
// context with loaded entry points, except the matrix builders, which make no
// GL call. The library keeps no state between calls.
#pragma once

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <GL/glew.h>
#endif

#include <string>
#include <vector>

// Stops the process when a condition that only a programming error can break
// does not hold. Unlike assert() it stays in force in release builds.
#define UTILS_REQUIRE(cond) \
    ((cond) ? (void)0 : utilsRequireFailed(#cond, __FILE_NAME__, __LINE__, __PRETTY_FUNCTION__))
[[noreturn]] void utilsRequireFailed(const char* cond, const char* file, int line, const char* function);

// Compiles one shader text; 0 when GL gives no shader or the text does not
// compile (the compile log is printed on standard output).
GLuint loadShader(const char* text, GLenum type);
// Compiles the given texts (either may be null), attaches them to a new
// program and links it when `link` is set. 0 when both texts are null or the
// link fails (the link log is printed on standard output). A text that does
// not compile (its log printed first), or GL giving no shader or no program
// object, stops the process with a diagnostic naming the condition.
GLuint createShaderProgram(const char* vertexText, const char* fragmentText, bool link);
// Links a program made unlinked by createShaderProgram; on failure prints the
// log and deletes the program. True when it linked.
bool linkShaderProgram(GLuint program);

// A new array buffer of `size` bytes, filled from `data` when it is not null.
GLuint createVBO(GLsizeiptr size, const void* data, GLenum usage);
// Re-specifies the whole store of `buffer`.
void updateVBO(GLuint buffer, GLsizeiptr size, const void* data, GLenum usage);

// Prints the context's strings, extensions and framebuffer properties.
void dumpGLInfo();
// The white-space separated words of `text`, in order, repeats kept.
std::vector<std::string> splitWords(const char* text);

// 4x4 projection matrices in column-major order, written into `out` (16 floats).
void frustum(float left, float right, float bottom, float top, float nearVal, float farVal, float* out);
void perspective(float fovy, float aspect, float nearVal, float farVal, float* out);
void ortho(float left, float right, float bottom, float top, float nearVal, float farVal, float* out);
// Does nothing: GL errors are never polled.
void checkGLError(const char* text);

// A mipmapped RGBA texture from an image file; 0 when the path is null, the
// file cannot be loaded, its pixels cannot be converted to RGBA, or it is
// wider or taller than GL_MAX_TEXTURE_SIZE (in the last three cases a line
// "Failed to create texture:" with the reason is printed on standard output).
// The upload ignores the caller's pixel-store (unpack) state and pixel unpack
// buffer, and leaves both as they were; GL_TEXTURE_2D is left unbound.
GLuint createTexture(const char* path);
