/*
 * Runs the effect's feedback shader on the GPU one step at a time and hashes the records that come
 * out. Records travel as a flat vector of floats: effectStep uploads them to a source buffer,
 * captures the shader's outputs into a second buffer and reads that back, so the result of one
 * step can be handed in as the input of the next. effectStepDigests is that loop, started from
 * initialRecords. The linked program is shared through a static in effectFeedbackProgram, which
 * also makes sure of the GL context, so effectStep calls it before its first GL call.
 */
#include "effectstep.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "effect.h"
#include "framelog.h"
#include "testsupport.h"
#include "utils.h"



// The static is set after the link check has passed, so a failed link throws and the next call
// builds again instead of returning a broken program.
unsigned effectFeedbackProgram() {
    static GLuint program = 0;
    if (program != 0) return program;
    ensureGLContext();
    // As the program builds it: attribute locations and captured outputs
    // take effect at the link.
    const GLuint p = createShaderProgram(feedback_shader, feedback_shader_f, false);
    // These locations are the attribute indices 0 and 1 that effectStep points into the source
    // buffer; the two places must change together.
    glBindAttribLocation(p, 0, "feedback_data_1");
    glBindAttribLocation(p, 1, "feedback_data_2");
    static const char* const captured[] = {"feedback_data_1_out", "feedback_data_2_out"};
    // Interleaved capture puts both outputs of a vertex side by side in one buffer, the same
    // layout as the input, which is what lets a captured buffer be fed back in.
    glTransformFeedbackVaryings(p, 2, captured, GL_INTERLEAVED_ATTRIBS);
    linkShaderProgram(p);
    GLint linked = GL_FALSE;
    glGetProgramiv(p, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) throw std::runtime_error("the effect's feedback program does not link here");
    program = p;
    return program;
}


size_t particleBytes() { return static_cast<size_t>(kParticleCount) * sizeof(Particle); }

std::vector<float> initialRecords() {
    std::vector<Particle> records(static_cast<size_t>(kParticleCount));
    // The zero fill gives a fixed value to whatever bytes initialParticles leaves alone, so the
    // hash of the records is repeatable.
    std::memset(records.data(), 0, particleBytes());
    initialParticles(records.data(), kParticleCount);
    std::vector<float> values(particleBytes() / sizeof(float));
    std::memcpy(values.data(), records.data(), particleBytes());
    return values;
}

std::string recordsHash(const void* bytes, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint64_t hash = 0xcbf29ce484222325ull;
    // FNV-1a takes the xor before the multiply, and the unsigned product wraps modulo 2^64 as the
    // hash requires. With size 0 the loop does not run and the result is the start value,
    // "cbf29ce484222325".
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Time, mouse and resolution are passed on without looking at their set flags, so the line should
// come from a log with state fields. The frame number was parsed as a float, which is exact up to
// 16777216.
std::vector<float> effectStep(const std::vector<float>& records, const FrameLine& f) {
    return effectStep(records, f.feedbackTime.value[0], f.feedbackMouse.value, f.feedbackResolution.value,
                      f.feedbackTimeStep.set ? f.feedbackTimeStep.value[0] : 0.0f,
                      f.feedbackFrame.set ? int(f.feedbackFrame.value[0]) : 0,
                      f.feedbackButton.set ? f.feedbackButton.value[0] : 0.0f);
}

std::vector<float> effectStep(const std::vector<float>& records, float time, const float mouse[2],
                              const float resolution[2], float timeStep, int frame, float button) {
    const GLuint program = effectFeedbackProgram();
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(records.size() * sizeof(float));
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, bytes, records.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    // The target has the size of the source, because one point is drawn per record and one record
    // is captured per point.
    glBufferData(GL_ARRAY_BUFFER, bytes, nullptr, GL_STATIC_READ);

    // glUniform calls act on the current program, so this comes first. A name the program does not
    // use has location -1, which glUniform ignores, so a shader without time_step or frame raises
    // no error.
    glUseProgram(program);
    glUniform4f(glGetUniformLocation(program, "uniform_feedback"), button, 0.0f, 0.0f, 0.0f);
    glUniform1f(glGetUniformLocation(program, "time"), time);
    glUniform2f(glGetUniformLocation(program, "mouse"), mouse[0], mouse[1]);
    glUniform2f(glGetUniformLocation(program, "resolution"), resolution[0], resolution[1]);
    glUniform1f(glGetUniformLocation(program, "time_step"), timeStep);
    glUniform1i(glGetUniformLocation(program, "frame"), frame);
    // Only the captured outputs matter, so nothing is rasterized and the framebuffer stays as it
    // was.
    glEnable(GL_RASTERIZER_DISCARD);
    // glVertexAttribPointer takes the buffer bound at the time of the call, and the target was
    // bound last; without this line the shader would read the empty target.
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Particle), nullptr);
    // The second attribute starts 16 bytes into the record, after the four floats of the first.
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Particle), reinterpret_cast<const void*>(16));
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, buffers[1]);
    glBeginTransformFeedback(GL_POINTS);
    // Eight floats make a record: 80 floats draw 10 points. The draw mode must match the one given
    // to glBeginTransformFeedback.
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(records.size() / 8));
    glEndTransformFeedback();
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisable(GL_RASTERIZER_DISCARD);
    glUseProgram(0);

    std::vector<float> out(records.size());
    glBindBuffer(GL_COPY_READ_BUFFER, buffers[1]);
    // The read waits until the GPU has finished the capture.
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, bytes, out.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, buffers);
    // Checked after the deletes, so the throw leaves no buffers behind. The GL error flag stays
    // set until it is read, so an error raised before this step is reported here too.
    if (glGetError() != GL_NO_ERROR) throw std::runtime_error("GL error in the effect's feedback step");
    return out;
}

const float kRestMouse[2] = {640.0f / 1280.0f, 360.0f / 720.0f};
const float kRestResolution[2] = {1280.0f, 720.0f};

void setFeedbackUniformsAtRest(unsigned program) {
    glUniform4f(glGetUniformLocation(program, "uniform_feedback"), 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform1f(glGetUniformLocation(program, "time"), 0.0f);
    glUniform2f(glGetUniformLocation(program, "mouse"), kRestMouse[0], kRestMouse[1]);
    glUniform2f(glGetUniformLocation(program, "resolution"), kRestResolution[0], kRestResolution[1]);
    glUniform1f(glGetUniformLocation(program, "time_step"), 0.0f);
    glUniform1i(glGetUniformLocation(program, "frame"), 0);
}

std::vector<std::string> effectStepDigests(int frames) {
    std::vector<std::string> digests;
    std::vector<float> records = initialRecords();
    for (int frame = 1; frame <= frames; ++frame) {
        // The clock's frame counts from 0 while the loop counts from 1: with `frames` 3 the passes
        // get frames 0, 1 and 2. Each result replaces the input of the next pass. A count of 0 or
        // less gives an empty list.
        records = effectStep(records, 0.0f, kRestMouse, kRestResolution, 0.0f, frame - 1);
        digests.push_back(recordsHash(records));
    }
    return digests;
}
