/*
 * Builds GL programs whose vertex outputs are recorded by transform feedback, and draws points
 * through them to bring those outputs back as floats. The draw uses whichever program is current,
 * so the caller builds one, makes it current and sets its uniforms first. The captured varyings
 * must add up to the float count per vertex that the caller passes. The primitive count of a draw
 * stays in a file-level variable until the next draw replaces it.
 */
#include "capture.h"

#include <stdexcept>

namespace {

GLuint compile(const char* text, GLenum type) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        // The log is copied out before the shader is deleted, because it goes with the shader.
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        glDeleteShader(shader);
        throw std::runtime_error(std::string("compile failed: ") + log);
    }
    return shader;
}

GLuint primitivesWritten = 0;

}  // namespace

GLuint buildCaptureProgram(const char* vertexText, const char* fragmentText, const std::vector<std::string>& varyings,
                           const std::vector<std::pair<GLuint, std::string>>& attributes) {
    const GLuint vs = compile(vertexText, GL_VERTEX_SHADER);
    const GLuint fs = compile(fragmentText, GL_FRAGMENT_SHADER);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    for (const auto& [location, name] : attributes) glBindAttribLocation(program, location, name.c_str());
    std::vector<const char*> names;
    for (const std::string& v : varyings) names.push_back(v.c_str());
    // GL applies attribute locations and captured varyings at the next link, so both are set
    // before it. The order of the names is the order of the floats in a record.
    glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    // While attached, the shaders are just marked for deletion; they go when the program does.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[4096] = {};
        glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        glDeleteProgram(program);
        throw std::runtime_error(std::string("link failed: ") + log);
    }
    return program;
}

std::vector<float> capturePoints(GLint first, GLsizei count, int floatsPerVertex, GLuint source) {
    // Three points of 8 floats, for example, need 96 bytes.
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(count) * floatsPerVertex * sizeof(float);
    GLuint target = 0, query = 0;
    glGenBuffers(1, &target);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, target);
    glBufferData(GL_TRANSFORM_FEEDBACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    glGenQueries(1, &query);

    if (source != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, source);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    }
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, first, count);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    glDisable(GL_RASTERIZER_DISCARD);
    if (source != 0) {
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Asking for the result waits until the GPU has finished the draw.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitivesWritten);

    std::vector<float> out(static_cast<size_t>(count) * floatsPerVertex);
    glBindBuffer(GL_TRANSFORM_FEEDBACK_BUFFER, target);
    glGetBufferSubData(GL_TRANSFORM_FEEDBACK_BUFFER, 0, bytes, out.data());
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDeleteQueries(1, &query);
    glDeleteBuffers(1, &target);
    return out;
}

GLuint lastPrimitivesWritten() { return primitivesWritten; }
