/*
 * Turns what a program run leaves behind, its frame lines, logs and /proc entry, into values that
 * tests can compare. A restart of the effect is found by recomputation: a frame counts when its
 * captured records equal one effect step from the initial records under that frame's own uniforms.
 */
#include "hostile.h"

#include <cstdio>
#include <cstring>

#include "effectstep.h"

std::string launcherPath() { return TF_LAUNCH_PATH; }
std::string decoderPath() { return TF_DECODE_PATH; }
std::string texturePath() { return TF_TEXTURE_PATH; }

bool frameMouse(const FrameLine& f, float mouse[2]) {
    // The feedback pass's mouse wins and the render pass's is the fallback; with neither set, the
    // output stays untouched.
    const FrameLine::Uniform& u = f.feedbackMouse.set ? f.feedbackMouse : f.renderMouse;
    if (!u.set) return false;
    mouse[0] = u.value[0];
    mouse[1] = u.value[1];
    return true;
}

bool mouseIs(const FrameLine& f, const float expected[2]) {
    float m[2];
    return frameMouse(f, m) && m[0] == expected[0] && m[1] == expected[1];
}

bool ResetCounter::fresh(const FrameLine& f) {
    const auto known = judged_.find(f.frame);
    // Verdicts are kept by frame number, so recounting a growing list steps only new frames. One
    // counter must therefore serve one run only.
    if (known != judged_.end()) return known->second;
    bool result = false;
    // The frame after a reset has an empty time step (effectClock): one
    // with a step is none.
    const bool stepped = f.feedbackTimeStep.set && f.feedbackTimeStep.value[0] != 0.0f;
    if (!stepped && !f.hash.empty() && f.hasRecords && f.feedbackTime.set && f.feedbackMouse.set &&
        f.feedbackResolution.set) {
        static const std::vector<float> initial = initialRecords();
        static const std::vector<float> initialFirst(initial.begin(), initial.begin() + 8);
        // Record 0 first: only a frame whose record 0 is the step of the
        // initial record 0 can be a fresh start, and only those take the
        // whole step.
        const std::vector<float> first =
            effectStep(initialFirst, f);
        result = std::memcmp(first.data(), f.firstRecord, sizeof f.firstRecord) == 0 &&
                 recordsHash(effectStep(initial, f)) == f.hash;
    }
    judged_[f.frame] = result;
    return result;
}

int ResetCounter::resets(const std::vector<FrameLine>& frames) {
    int count = 0;
    // The first entry is skipped because a run's first frame starts from the initial records
    // anyway: fresh frames at indices 0 and 3 count as one reset.
    for (size_t i = 1; i < frames.size(); ++i) count += fresh(frames[i]);
    return count;
}

std::vector<unsigned> readAttributeErrors(const std::string& path) {
    std::vector<unsigned> errors;
    for (const std::string& line : splitLines(readFile(path))) {
        int attribute = 0;
        unsigned error = 0;
        // Lines of another form are skipped; %x also accepts a 0x prefix.
        if (std::sscanf(line.c_str(), "SDL_GL_GetAttribute %d error %x", &attribute, &error) == 2)
            errors.push_back(error);
    }
    return errors;
}

long residentBytes(pid_t pid) {
    long size = 0, resident = 0;
    FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/statm").c_str(), "r");
    if (file == nullptr) return -1;
    if (std::fscanf(file, "%ld %ld", &size, &resident) != 2) resident = -1;
    std::fclose(file);
    // The second field of statm counts resident pages, so 2560 pages give 10485760 bytes. An
    // unreadable entry, as after the process has gone, gives -1.
    return resident < 0 ? -1 : resident * 4096;
}

std::string lastLine(const std::string& path) {
    const std::vector<std::string> lines = splitLines(readFile(path));
    return lines.empty() ? "" : lines.back();
}
