// The program's own passes (src/scene.cpp, linked into the test) on the GL
// context of the test process: its scene set up by its own setUpScene, its
// feedback pass (updateFeedbackBuffer) and draw pass (drawGL) run over
// buffers of the test's, with sentinels after the records. For the tests of
// the step (effect) and of the passes (mechanics).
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

// The program's scene (setUpScene) in this process's context, made once;
// the program's window is the context's own (hidden) window.
void ensureProgramScene();

// One run of the program's feedback pass, updateFeedbackBuffer, at rest
// (clock 0, mouse at the window's centre), with `source` as the program's
// source buffer (vbo) and `target` as its target (tbo). Returns the
// primitives written, counted by a query around the call. `program`, when
// not 0, is handed to the pass instead of the program's feedbackProg.
GLuint feedbackPass(const ParticleBuffer& source, const ParticleBuffer& target, GLuint program = 0);

// How many sentinel words after the records were overwritten.
int damagedSentinelWords(const std::vector<float>& all);
