#include "feedback_pass.h"

#include <cstdio>
#include <cstring>

#include "gpucapture.h"
#include "effect.h"
#include "testsupport.h"

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

std::string hex(uint32_t u) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", u);
    return text;
}


static size_t recordFloats() { return static_cast<size_t>(kParticleCount) * kRecordFloats; }
static size_t allFloats() { return static_cast<size_t>(kParticleCount + kSentinelRecords) * kRecordFloats; }

ParticleBuffer::ParticleBuffer(const std::vector<float>& records) {
    ensureGLContext();
    std::vector<float> all(records);
    all.resize(recordFloats(), 0.0f);
    all.resize(allFloats(), fromBits(kSentinel));
    glGenBuffers(1, &id);
    glBindBuffer(GL_ARRAY_BUFFER, id);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(all.size() * sizeof(float)), all.data(), GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

ParticleBuffer::~ParticleBuffer() { glDeleteBuffers(1, &id); }

std::vector<float> ParticleBuffer::read() const {
    std::vector<float> all(allFloats());
    glBindBuffer(GL_COPY_READ_BUFFER, id);
    glGetBufferSubData(GL_COPY_READ_BUFFER, 0, static_cast<GLsizeiptr>(all.size() * sizeof(float)), all.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return all;
}

GLuint feedbackPass(const ParticleBuffer& source, const ParticleBuffer& target) {
    glUseProgram(effectCaptureProgram());
    GLuint query = 0;
    glGenQueries(1, &query);
    glEnable(GL_RASTERIZER_DISCARD);
    glBindBuffer(GL_ARRAY_BUFFER, source.id);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Particle), reinterpret_cast<const void*>(0));
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Particle), reinterpret_cast<const void*>(16));
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target.id);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    glBeginTransformFeedback(GL_POINTS);
    glDrawArrays(GL_POINTS, 0, kParticleCount);
    glEndTransformFeedback();
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glDisable(GL_RASTERIZER_DISCARD);
    glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    GLuint written = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &written);
    glDeleteQueries(1, &query);
    return written;
}

int damagedSentinelWords(const std::vector<float>& all) {
    int damaged = 0;
    for (size_t k = recordFloats(); k < all.size(); ++k)
        if (bits(all[k]) != kSentinel) ++damaged;
    return damaged;
}
