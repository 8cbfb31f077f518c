// The effect as the tests learn it: its record buffer as bytes, and its own
// feedback program run on the GPU of the test process, which says what the
// program's buffer must hold after each frame, whatever the step and the
// count. The probe's digest log (TF_PROBE_DIGEST) is compared with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Bytes of one particle buffer: kParticleCount records of sizeof(Particle).
size_t particleBytes();
// The initial records (initialParticles() on a zero-filled block) as bytes.
std::vector<unsigned char> initialRecordBytes();
// The 64-bit FNV-1a hash of the bytes as 16 hex digits, as the probe prints it.
std::string digestOf(const void* bytes, size_t size);

// The digests of the records after 1, 2, ... `frames` feedback passes from
// the initial records: the effect's feedback program built and linked as the
// program builds it, fed as the program feeds it, with the uniforms the
// program sets when no input arrives and the clock reads 0 (run the program
// with TF_PROBE_TICKS_FIXED=0): mouse (0.5, 0.5), resolution 1280 x 720,
// time 0, uniform_feedback zero. Needs ensureGLContext().
std::vector<std::string> effectStepDigests(int frames);

// Sets the feedback program's uniforms (current program) as the application
// sets them when no input arrives and the clock reads 0.
void setFeedbackUniformsAtRest(unsigned program);

// The probe's digest log: "frame N digest D bytes B" per presented frame.
struct FrameDigest {
    long frame = 0;
    std::string digest;
    long bytes = 0;
};
std::vector<FrameDigest> readDigestLog(const std::string& path);
