// Transform-feedback capture helpers for the pipeline tests: programs built
// straight on GL (not through the library under test) and read-back of what a
// vertex shader writes.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

// Compiles and links a program from the two texts; the attribute locations
// are bound before the link, and `varyings` are captured interleaved. Throws
// with the GL log on a compile or link failure.
GLuint buildCaptureProgram(const char* vertexText, const char* fragmentText, const std::vector<std::string>& varyings,
                           const std::vector<std::pair<GLuint, std::string>>& attributes = {});

// Draws `count` points from vertex `first` with rasterisation discarded and
// returns the captured floats (`floatsPerVertex` per vertex). The program
// must be current with its uniforms set. Attributes 0 and 1 read from
// `source` when it is not 0 (two vec4s per 32-byte record).
std::vector<float> capturePoints(GLint first, GLsizei count, int floatsPerVertex, GLuint source = 0);

// GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN of the last capturePoints call.
GLuint lastPrimitivesWritten();
