/*
 * Runs the program's feedback pass over buffers the test owns and shows whether it wrote past the
 * records. A ParticleBuffer holds the records followed by sentinel words; feedbackPass puts two
 * such buffers into the program's globals vbo and tbo and counts what the pass writes. The
 * target's read() then goes to damagedSentinelWords, which looks at the tail. The pass depends on
 * the program's scene, so feedbackPass sets that up first.
 */
#include "feedback_pass.h"

#include <cstdio>
#include <cstring>

#include <stdexcept>

#include "app.h"
#include "testsupport.h"

uint32_t bits(float f) {
    uint32_t u;
    // Copying the bytes keeps the exact bit pattern and avoids the undefined behaviour of reading
    // a float through an integer pointer.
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
    // The order of the two resizes matters: the first cuts or pads to the record count, so the
    // sentinels added by the second start exactly at recordFloats().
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

void ensureProgramScene() {
    static bool ready = false;
    if (ready) return;
    ensureGLContext();
    window = SDL_GL_GetCurrentWindow();
    context = SDL_GL_GetCurrentContext();
    if (!setUpScene()) throw std::runtime_error("setUpScene: no room for the initial records");
    // Set last, so a setup that threw is tried again on the next call.
    ready = true;
}

GLuint feedbackPass(const ParticleBuffer& source, const ParticleBuffer& target, GLuint program) {
    ensureProgramScene();
    // These globals keep the ids after the return, when the buffers may already be gone; each call
    // sets them anew.
    vbo = source.id;
    tbo = target.id;
    lastFrameTick = 0;
    setMouse(kRefWidth / 2, kRefHeight / 2);
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN, query);
    updateFeedbackBuffer(program != 0 ? program : feedbackProg, kRefWidth, kRefHeight);
    glEndQuery(GL_TRANSFORM_FEEDBACK_PRIMITIVES_WRITTEN);
    GLuint written = 0;
    // Asking for the result waits until the GPU has it, so the count is final.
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
