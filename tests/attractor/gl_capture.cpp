/*
 * Builds a GL program that records vertex outputs and runs it over one buffer into another, so
 * that tests can read the results back as floats. The usual path is buildProgram, makeBuffer for
 * input and output, capture, then readBuffer. A GL context must be current throughout, and the
 * caller selects the program with glUseProgram before capture. The returned GL names are the
 * caller's to delete.
 */
#include "gl_capture.h"

#include <stdexcept>

namespace {

GLuint compile(GLenum type, const char* text) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        glDeleteShader(shader);
        throw std::runtime_error(std::string("the effect's text does not compile: ") + log);
    }
    return shader;
}

}  // namespace

GLuint buildProgram(const char* vertexText, const char* fragmentText, const std::vector<std::string>& captured) {
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexText);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentText);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    // Attribute locations and captured varyings take effect only at link time, so both are set
    // before glLinkProgram. Locations 0 and 1 must match those used in capture.
    glBindAttribLocation(program, 0, "feedback_data_1");
    glBindAttribLocation(program, 1, "feedback_data_2");
    std::vector<const char*> names;
    for (const std::string& name : captured) names.push_back(name.c_str());
    glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    // Attached shaders are only marked here; GL frees them once the program is deleted.
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        glDeleteProgram(program);
        throw std::runtime_error(std::string("the effect's program does not link: ") + log);
    }
    return program;
}

GLuint makeBuffer(const std::vector<float>& floats) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(floats.size() * sizeof(float)), floats.data(), GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

GLuint makeBuffer(size_t count) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // A null pointer reserves the storage and leaves its contents undefined until something writes
    // them.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(float)), nullptr, GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

std::vector<float> readBuffer(GLuint buffer, size_t count) {
    std::vector<float> floats(count);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    // The buffer must hold at least count floats, or GL records an error and the result stays all
    // zeros.
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(count * sizeof(float)), floats.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return floats;
}

void capture(GLuint source, GLuint target, int points) {
    glBindBuffer(GL_ARRAY_BUFFER, source);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    // Each 32-byte record is two vec4s: point 2 has attribute 0 at byte 64 and attribute 1 at byte
    // 80. The pointers refer to the buffer bound at this moment.
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target);
    // The mode has to match the draw's. The target needs room for every captured point and must be
    // a different buffer from the source.
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, points);
    glEndTransformFeedback();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDisable(GL_RASTERIZER_DISCARD);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}
