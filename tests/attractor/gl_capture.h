// Programs of the attractor's texts built straight on GL, and transform
// feedback runs over records, for the attractor's effect tests.
#pragma once

#include <GL/glew.h>

#include <string>
#include <vector>

// Compiles and links the two texts with attribute locations 0 and 1 bound to
// feedback_data_1 and feedback_data_2 and `captured` recorded interleaved.
// Throws with the GL log on failure.
GLuint buildProgram(const char* vertexText, const char* fragmentText, const std::vector<std::string>& captured);

// A buffer of floats on the GPU, made from `floats` or empty of `count` floats.
GLuint makeBuffer(const std::vector<float>& floats);
GLuint makeBuffer(size_t count);
std::vector<float> readBuffer(GLuint buffer, size_t count);

// One draw of `points` points with rasterisation discarded: attributes 0
// and 1 read two vec4s per 32-byte record from `source`, and what the
// current program captures is written into `target`.
void capture(GLuint source, GLuint target, int points);
