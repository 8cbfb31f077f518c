// Transform-feedback capture for the tests: programs built straight on GL
// (not through the library under test), buffers of floats on the GPU, and
// read-back of what a vertex shader writes.
#pragma once

#include <GL/glew.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Attribute locations of a particle record as the program binds them.
using AttributeBindings = std::vector<std::pair<GLuint, std::string>>;
extern const AttributeBindings kRecordAttributes;  // 0 feedback_data_1, 1 feedback_data_2

// The effect's feedback program (feedback_shader, feedback_shader_f) as the
// application links it, built once in the test's GL context (ensureGLContext).
GLuint effectCaptureProgram();

// Compiles and links a program from the two texts; the attribute locations
// are bound before the link, and `varyings` are captured interleaved. Throws
// with the GL log on a compile or link failure.
GLuint buildCaptureProgram(const char* vertexText, const char* fragmentText, const std::vector<std::string>& varyings,
                           const AttributeBindings& attributes = {});

// A buffer of floats on the GPU, made from `floats` or empty of `count` floats.
GLuint makeBuffer(const std::vector<float>& floats);
GLuint makeBuffer(size_t count);
std::vector<float> readBuffer(GLuint buffer, size_t count);

// One draw of `points` points with rasterisation discarded: attributes 0
// and 1 read two vec4s per 32-byte record from `source`, and what the
// current program captures is written into `target`.
void capture(GLuint source, GLuint target, int points);

// Draws `count` points from vertex `first` with rasterisation discarded and
// returns the captured floats (`floatsPerVertex` per vertex). The program
// must be current with its uniforms set. Attributes 0 and 1 read from
// `source` when it is not 0 (two vec4s per 32-byte record).
std::vector<float> capturePoints(GLint first, GLsizei count, int floatsPerVertex, GLuint source = 0);

// GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN of the last capturePoints call.
GLuint lastPrimitivesWritten();
