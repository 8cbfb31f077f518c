// The reader of the probe's per-frame logs (tests/support/probe.c), one line
// per presented frame: the frame log (TF_PROBE_LOG), the frame-only log
// (TF_PROBE_FRAMES: number and seconds alone) and the digest log
// (TF_PROBE_DIGEST: number, hash and size of the captured buffer).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FrameLine {
    long frame = 0;
    double seconds = 0;  // since the first frame
    unsigned error = 0;  // the GL error flag at the swap
    // Component 0 of the first and the last record of the buffer the frame's
    // feedback pass captured into; -1 when the probe did not read them.
    float first = -1, last = -1;
    // TF_PROBE_RECORDS=full or all: the records in that buffer (-1: none
    // read) and all eight components of its first and last record.
    long count = -1;
    bool hasRecords = false;
    float firstRecord[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    float lastRecord[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::string hash;  // TF_PROBE_RECORDS=all: a hash of the whole buffer; "" otherwise
    long heap = -1;    // TF_PROBE_HEAP=1: the program's heap in use, in bytes, after glFinish
    // TF_PROBE_STATE=1: what the program handed GL in this frame.
    struct Uniform {
        bool set = false;  // set in this frame
        float value[2] = {0, 0};
    };
    bool hasState = false;
    bool hasTick = false;  // false before the program first read the tick count
    uint32_t tick = 0;
    int viewport[4] = {-1, -1, -1, -1};      // at the swap
    int lastViewport[4] = {-1, -1, -1, -1};  // of the last glViewport call
    Uniform feedbackTime, renderTime, feedbackResolution, renderResolution, feedbackMouse, renderMouse;
    // The frame clock (effectClock): time_step and frame of each program.
    Uniform feedbackTimeStep, feedbackFrame, renderTimeStep, renderFrame;
    Uniform feedbackButton;  // uniform_feedback's first component: 1 while a button counts as held
    std::string driver;   // SDL's video driver
    std::string context;  // "glx", "egl" or "none"
    // TF_PROBE_DIGEST: the hash of the whole captured buffer and its size.
    std::string digest;
    long bytes = -1;
    std::string text;  // the whole line, for messages
};

// One line of any of the three logs; false when it is no complete line.
bool parseFrameLine(const std::string& line, FrameLine* frame);
// Every complete line of the log (a line still being written is left out).
std::vector<FrameLine> readFrameLog(const std::string& path);
// The number of complete lines.
size_t frameLines(const std::string& path);
