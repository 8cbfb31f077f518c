// The effect as the tests learn it: its initial records, the probe's hash of
// a buffer of records, and its own feedback program run in this test
// process's GL context, which says what the program's buffer must hold after
// a frame whatever the step and the count. A mechanics test learns the step
// from it instead of assuming one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bytes of one particle buffer: kParticleCount records of sizeof(Particle).
size_t particleBytes();
// The effect's initial records (initialParticles() on a zero-filled block),
// as floats (eight per record).
std::vector<float> initialRecords();
// The probe's hash of a buffer (TF_PROBE_RECORDS=all, TF_PROBE_DIGEST):
// 64-bit FNV-1a over the bytes, as 16 hex digits.
std::string recordsHash(const void* bytes, size_t size);
inline std::string recordsHash(const std::vector<float>& records) {
    return recordsHash(records.data(), records.size() * sizeof(float));
}

// The effect's feedback program (effect.h) built and linked in this
// process's context (ensureGLContext()) as the program builds it; built once.
// Throws std::runtime_error when it does not link here.
unsigned effectFeedbackProgram();
// Runs the effect's feedback program, built and fed as the
// program builds and feeds it, once over `records` (record i is vertex i)
// with the uniforms the program sets for its feedback pass (uniform_feedback
// (button, 0, 0, 0), time, mouse, resolution, and the clock's time_step and
// frame where the program declares them) and returns the captured records.
// Uses ensureGLContext(). Throws std::runtime_error when the program cannot
// be built here.
std::vector<float> effectStep(const std::vector<float>& records, float time, const float mouse[2],
                              const float resolution[2], float timeStep = 0.0f, int frame = 0,
                              float button = 0.0f);
struct FrameLine;
// The same with the feedback pass's uniforms of a logged frame
// (TF_PROBE_STATE=1); a clock or button the line does not show counts as 0.
std::vector<float> effectStep(const std::vector<float>& records, const FrameLine& frame);

// The uniforms the program sets when no input arrives and the clock reads 0
// (run it with TF_PROBE_TICKS_FIXED=0): mouse (0.5, 0.5), resolution
// 1280 x 720, time 0; the clock's step 0.
extern const float kRestMouse[2], kRestResolution[2];
// Sets them, with uniform_feedback zero, on `program` (the current program).
void setFeedbackUniformsAtRest(unsigned program);
// The hashes of the records after 1, 2, ... `frames` steps at rest from the
// initial records (frames 0, 1, ... of the clock).
std::vector<std::string> effectStepDigests(int frames);
