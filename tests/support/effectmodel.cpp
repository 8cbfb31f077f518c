/*
 * Computes reference digests of the particle data by running the effect's feedback shader
 * directly, and reads the digests a program run logged. The initial records are uploaded to one of
 * two buffers, and each frame captures the shader's output into the other, hashes it and swaps
 * their roles. Uniforms are held at fixed values, so a frame's result depends on the previous
 * records alone.
 */
#include "effectmodel.h"

#include <GL/glew.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "effect.h"
#include "testsupport.h"
#include "utils.h"

size_t particleBytes() { return static_cast<size_t>(kParticleCount) * sizeof(Particle); }

// The records are zeroed as raw bytes first, so any byte initialParticles leaves untouched is 0
// and does not disturb a digest.
std::vector<unsigned char> initialRecordBytes() {
    std::vector<Particle> records(static_cast<size_t>(kParticleCount));
    std::memset(records.data(), 0, particleBytes());
    initialParticles(records.data(), kParticleCount);
    std::vector<unsigned char> bytes(particleBytes());
    std::memcpy(bytes.data(), records.data(), bytes.size());
    return bytes;
}

// This is 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64,
// so byte order counts. The text is padded to 16 hex digits and can be compared as a string; size
// 0 gives the starting value.
std::string digestOf(const void* bytes, size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 0x100000001b3ull;
    char text[24];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Entry k of the result belongs to frame k + 1; the initial records get no entry, and frames <= 0
// gives an empty list.
std::vector<std::string> effectStepDigests(int frames) {
    ensureGLContext();
    // The feedback program exactly as the application builds it.
    const GLuint program = createShaderProgram(feedback_shader, feedback_shader_f, false);
    // Attribute locations and captured outputs take effect when a program is linked, so both must
    // be set before linkShaderProgram.
    glBindAttribLocation(program, 0, "feedback_data_1");
    glBindAttribLocation(program, 1, "feedback_data_2");
    static const char* const captured[] = {"feedback_data_1_out", "feedback_data_2_out"};
    glTransformFeedbackVaryings(program, 2, captured, GL_INTERLEAVED_ATTRIBS);
    linkShaderProgram(program);
    glUseProgram(program);
    setFeedbackUniformsAtRest(program);

    const std::vector<unsigned char> initial = initialRecordBytes();
    const GLsizeiptr size = static_cast<GLsizeiptr>(initial.size());
    GLuint buffers[2] = {0, 0};
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, size, initial.data(), GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
    // Transform feedback writes into existing storage and cannot grow it, so the target gets its
    // full size here without data.
    glBufferData(GL_ARRAY_BUFFER, size, nullptr, GL_DYNAMIC_COPY);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    std::vector<std::string> digests;
    std::vector<unsigned char> bytes(initial.size());
    GLuint source = buffers[0], target = buffers[1];
    for (int frame = 1; frame <= frames; ++frame) {
        // The draw is wanted for its captured vertices alone, so nothing is rasterized.
        glEnable(GL_RASTERIZER_DISCARD);
        glBindBuffer(GL_ARRAY_BUFFER, source);
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        // The two attributes are the four floats at bytes 0 and 16 of a record. The captured
        // outputs must land at the same offsets, since the next frame reads them this way.
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, sizeof(Particle), reinterpret_cast<const void*>(0));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, sizeof(Particle), reinterpret_cast<const void*>(16));
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, target);
        glBeginTransformFeedback(GL_POINTS);
        glDrawArrays(GL_POINTS, 0, kParticleCount);
        glEndTransformFeedback();
        glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glDisable(GL_RASTERIZER_DISCARD);
        glBindBuffer(GL_COPY_READ_BUFFER, target);
        // The read returns once the capture has finished, so the digest covers the completed
        // frame.
        glGetBufferSubData(GL_COPY_READ_BUFFER, 0, size, bytes.data());
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        digests.push_back(digestOf(bytes.data(), bytes.size()));
        // Frame 1 reads buffers[0] and writes buffers[1]; frame 2 goes the other way.
        std::swap(source, target);
    }
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
    return digests;
}

// glUniform calls act on the program in use, so `program` must be current here. The mouse is at
// the centre of the window, (0.5, 0.5). A name the linked program lacks gives location -1, which
// GL ignores.
void setFeedbackUniformsAtRest(unsigned program) {
    glUniform4f(glGetUniformLocation(program, "uniform_feedback"), 0.0f, 0.0f, 0.0f, 0.0f);
    glUniform1f(glGetUniformLocation(program, "time"), 0.0f);
    glUniform2f(glGetUniformLocation(program, "mouse"), 640.0f / 1280.0f, 360.0f / 720.0f);
    glUniform2f(glGetUniformLocation(program, "resolution"), 1280.0f, 720.0f);
}

std::vector<FrameDigest> readDigestLog(const std::string& path) {
    std::vector<FrameDigest> digests;
    for (const std::string& line : splitLines(readFile(path))) {
        FrameDigest d;
        char hash[32] = {};
        // All three fields must be read: a line cut off after the digest yields 2 and is skipped,
        // like any other text.
        if (std::sscanf(line.c_str(), "frame %ld digest %31s bytes %ld", &d.frame, hash, &d.bytes) == 3) {
            d.digest = hash;
            digests.push_back(d);
        }
    }
    return digests;
}
