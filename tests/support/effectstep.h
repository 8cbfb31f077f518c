// The effect's own feedback step, run in this test process: the step a
// mechanics test learns by observation instead of assuming it.
#pragma once

#include <string>
#include <vector>

// Runs the effect's feedback program (effect.h) once over `records`
// (records of eight floats; record i is vertex i) with the uniforms the program
// sets for its feedback pass (uniform_feedback zero, time, mouse,
// resolution) and returns the captured records. Uses ensureGLContext().
// Throws std::runtime_error when the program cannot be built here.
std::vector<float> effectStep(const std::vector<float>& records, float time, const float mouse[2],
                              const float resolution[2]);
// The effect's initial records (initialParticles), as floats.
std::vector<float> initialRecords();
// The probe's hash of a buffer of records (TF_PROBE_RECORDS=all: 64-bit
// FNV-1a over the bytes), as it prints it.
std::string recordsHash(const std::vector<float>& records);
