/*
 * Supplies tool paths fixed at compile time and reads back what a run left behind: mouse uniforms
 * from parsed frames, logged error flags, memory use and last lines.
 */
#include "runhelpers.h"

#include <cstdio>

std::string launcherPath() { return TF_LAUNCH_PATH; }
std::string decoderPath() { return TF_DECODE_PATH; }
std::string texturePath() { return TF_TEXTURE_PATH; }
std::string sdlVideoInitPath() { return TF_SDL_VIDEO_INIT_PATH; }

bool frameMouse(const FrameLine& f, float mouse[2]) {
    const FrameLine::Uniform& u = f.feedbackMouse.set ? f.feedbackMouse : f.renderMouse;
    if (!u.set) return false;
    mouse[0] = u.value[0];
    mouse[1] = u.value[1];
    return true;
}

// Compares floats exactly; a frame without a mouse uniform never matches, and m is then not read.
bool mouseIs(const FrameLine& f, const float expected[2]) {
    float m[2];
    return frameMouse(f, m) && m[0] == expected[0] && m[1] == expected[1];
}

std::vector<unsigned> readAttributeErrors(const std::string& path) {
    std::vector<unsigned> errors;
    for (const std::string& line : splitLines(readFile(path))) {
        int attribute = 0;
        unsigned error = 0;
        // Lines that do not yield both numbers are skipped; the flag is read as hexadecimal.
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
    // The second field counts pages, taken as 4096 bytes: 2560 pages give 10485760. Failure gives
    // -1.
    return resident < 0 ? -1 : resident * 4096;
}

std::string lastLine(const std::string& path) {
    const std::vector<std::string> lines = splitLines(readFile(path));
    return lines.empty() ? "" : lines.back();
}
