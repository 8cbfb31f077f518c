// The feedback pass as the application issues it, on the GL context of the
// test process, with the effect's own feedback program: for the tests of the
// step (effect) and of the pass (mechanics).
#pragma once

#include "gpucapture.h"

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRecordFloats = 8;       // two vec4s
constexpr int kSentinelRecords = 64;   // after the kParticleCount records
constexpr uint32_t kSentinel = 0xDEADBEEFu;

uint32_t bits(float f);
float fromBits(uint32_t u);
std::string hex(uint32_t u);

// The effect's feedback program: effectCaptureProgram() (gpucapture.h).

// A particle buffer of kParticleCount records (`records`, padded with zeros
// or cut to that size; empty: all zeros) and a sentinel region after them.
struct ParticleBuffer {
    GLuint id = 0;
    explicit ParticleBuffer(const std::vector<float>& records);
    ~ParticleBuffer();
    ParticleBuffer(const ParticleBuffer&) = delete;
    ParticleBuffer& operator=(const ParticleBuffer&) = delete;
    std::vector<float> read() const;  // records and sentinel region
};

// One pass as the application issues it: source at attributes 0 and 1, the
// whole target buffer at binding 0, rasteriser discard, kParticleCount
// points. Returns the primitives written.
GLuint feedbackPass(const ParticleBuffer& source, const ParticleBuffer& target);

// How many sentinel words after the records were overwritten.
int damagedSentinelWords(const std::vector<float>& all);
