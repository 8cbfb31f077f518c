/*
 * Compiles capture programs and runs single point draws whose vertex outputs land in a buffer, to
 * be read back as floats. The draws use whatever program is current, so a caller makes its program
 * current before capture or capturePoints. Both go through captureDraw; capture writes into the
 * caller's buffer, while capturePoints makes a temporary one, counts the primitives and returns
 * the floats. That count lives in primitivesWritten, which capture leaves alone, so
 * lastPrimitivesWritten speaks of the latest capturePoints.
 */
#include "gpucapture.h"

#include "effectstep.h"

#include "effect.h"
#include "testsupport.h"

#include <stdexcept>

const AttributeBindings kRecordAttributes = {{0, "feedback_data_1"}, {1, "feedback_data_2"}};

namespace {

using StatusQuery = void (*)(GLuint, GLenum, GLint*);
using LogQuery = void (*)(GLuint, GLsizei, GLsizei*, GLchar*);
using Deleter = void (*)(GLuint);

// Throws `what` with the object's GL log (and deletes it) when `status` is not set.
void check(GLuint object, GLenum status, StatusQuery query, LogQuery getLog, Deleter remove, const char* what) {
    GLint ok = 0;
    // The queries and the delete call come in as function pointers, so one check serves both
    // shaders and programs.
    query(object, status, &ok);
    if (ok) return;
    char log[4096] = {};
    // The log must be read before the object is deleted. The array starts zeroed and its last byte
    // is held back, so the text is terminated.
    getLog(object, sizeof log - 1, nullptr, log);
    remove(object);
    throw std::runtime_error(std::string(what) + log);
}

GLuint compile(const char* text, GLenum type) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    check(shader, GL_COMPILE_STATUS, glGetShaderiv, glGetShaderInfoLog, glDeleteShader, "compile failed: ");
    return shader;
}

GLuint newBuffer(const float* floats, size_t count) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // With a null pointer GL reserves the space and leaves the contents undefined, which is enough
    // for a capture target.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(count * sizeof(float)), floats, GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

// One captured draw into `target`; attributes 0 and 1 read from `source`
// when it is not 0, and `query` (when not 0) counts the primitives written.
void captureDraw(GLuint source, GLuint target, GLint first, GLsizei count, GLuint query) {
    // Without a source no attribute arrays are enabled, which suits a program that makes its
    // outputs from gl_VertexID.
    if (source != 0) {
        glBindBuffer(GL_ARRAY_BUFFER, source);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        // A record is 32 bytes, two groups of four floats, with the second at byte 16. The pointer
        // calls remember the buffer bound just above.
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(16));
    }
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target);
    // The query encloses just this capture, so its result counts this draw alone.
    if (query != 0) glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, first, count);
    glEndTransformFeedback();
    if (query != 0) glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    // Unbinding lets the target be read, or serve as the source of a later draw, without still
    // being bound for capture.
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDisable(GL_RASTERIZER_DISCARD);
    if (source != 0) {
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
}

GLuint primitivesWritten = 0;

}  // namespace

GLuint buildCaptureProgram(const char* vertexText, const char* fragmentText, const std::vector<std::string>& varyings,
                           const AttributeBindings& attributes) {
    const GLuint vs = compile(vertexText, GL_VERTEX_SHADER);
    const GLuint fs = compile(fragmentText, GL_FRAGMENT_SHADER);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // Locations and varyings take effect at the link, so both are set before glLinkProgram.
    for (const auto& [location, name] : attributes) glBindAttribLocation(program, location, name.c_str());
    std::vector<const char*> names;
    // Taken by reference on purpose: the pointers lead into the caller's strings, whereas those
    // into a copy would dangle after each round.
    for (const std::string& v : varyings) names.push_back(v.c_str());
    glTransformFeedbackVaryings(program, static_cast<GLsizei>(names.size()), names.data(), GL_INTERLEAVED_ATTRIBS);
    glLinkProgram(program);
    // The shaders stay alive while attached and go with the program. Marking them before the link
    // check means they are freed on a failed link too.
    glDeleteShader(vs);
    glDeleteShader(fs);
    check(program, GL_LINK_STATUS, glGetProgramiv, glGetProgramInfoLog, glDeleteProgram, "link failed: ");
    return program;
}

GLuint makeBuffer(const std::vector<float>& floats) { return newBuffer(floats.data(), floats.size()); }

GLuint makeBuffer(size_t count) { return newBuffer(nullptr, count); }

std::vector<float> readBuffer(GLuint buffer, size_t count) {
    std::vector<float> floats(count);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, GLsizeiptr(count * sizeof(float)), floats.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return floats;
}

void capture(GLuint source, GLuint target, int points) { captureDraw(source, target, 0, points, 0); }

// `first` shifts the vertices that are read, but the output starts at the beginning of the target.
// For 10 points of 8 floats the target holds 80 floats. A program that captures more per vertex
// than floatsPerVertex fills it early; the points that do not fit are not written, and
// lastPrimitivesWritten comes out below `count`.
std::vector<float> capturePoints(GLint first, GLsizei count, int floatsPerVertex, GLuint source) {
    const size_t floats = static_cast<size_t>(count) * floatsPerVertex;
    const GLuint target = makeBuffer(floats);
    GLuint query = 0;
    glGenQueries(1, &query);
    captureDraw(source, target, first, count, query);
    // Waits for the GPU, so the count is final when the function returns.
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitivesWritten);
    std::vector<float> out = readBuffer(target, floats);
    glDeleteQueries(1, &query);
    glDeleteBuffers(1, &target);
    return out;
}

GLuint lastPrimitivesWritten() { return primitivesWritten; }

// One build of the effect's feedback program for every test: effectstep's,
// made as the program makes it.
GLuint effectCaptureProgram() { return effectFeedbackProgram(); }
