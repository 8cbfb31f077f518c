#include "shaderfiles.h"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "effect.h"

namespace {

const char* const kStages[4] = {"feedback vertex shader", "feedback fragment shader", "render vertex shader",
                                "render fragment shader"};
const char* const kPrograms[2] = {"feedback program", "render program"};

// The program whose build is under way (-1: none), and those that did not link.
int building = -1;
bool unlinked[2] = {false, false};

// The line a driver's message names, and the message after the place:
// Mesa "0:12(5): error: ...", ANGLE and others "ERROR: 0:12: ...", NVIDIA
// "0(12) : error ...". False for a message without a line.
bool splitMessage(const std::string& message, int* line, std::string* rest) {
    int source = 0, column = 0, used = 0;
    const char* m = message.c_str();
    if (std::sscanf(m, "%d:%d(%d): %n", &source, line, &column, &used) == 3 && used > 0) {
    } else if (std::sscanf(m, "ERROR: %d:%d: %n", &source, line, &used) == 2 && used > 0) {
    } else if (std::sscanf(m, "%d(%d) : %n", &source, line, &used) == 2 && used > 0) {
    } else {
        return false;
    }
    *rest = message.substr(static_cast<size_t>(used));
    return true;
}

// The log of compiling `text` again, "" when it compiles: the library deleted
// its shader before it stopped.
std::string compileLog(int text, GLenum type) {
    const char* source = shaderTextSource(text);
    const GLuint shader = glCreateShader(type);
    if (shader == 0) return "";
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    char log[1024] = {};
    if (status == 0) glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    glDeleteShader(shader);
    return status == 0 ? std::string(log[0] != 0 ? log : "(no log)") : "";
}

std::string programFiles(int program) {
    return std::string(effectShaderFiles[2 * program]) + ", " + effectShaderFiles[2 * program + 1];
}

#ifndef __EMSCRIPTEN__
// The library stops with abort() when a text does not compile; its log and
// its diagnostic are out by then. Say where, then let the stop go on.
void compileStopped(int) {
    const int program = building;
    building = -1;
    if (program >= 0) {
        std::string text;
        for (int stage = 0; stage < 2; ++stage) {
            const int t = 2 * program + stage;
            const std::string log = compileLog(t, stage == 0 ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
            if (!log.empty()) text += describeCompileLog(t, log.c_str());
        }
        text += std::string("Shader build failed: the ") + kPrograms[program] + " (" + programFiles(program) +
                ") did not compile\n";
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}
#endif

}  // namespace

const char* shaderTextSource(int text) {
    const char* const sources[4] = {feedback_shader, feedback_shader_f, vShaderSrc, fShaderSrc};
    return sources[text];
}

const char* shaderTextStage(int text) { return kStages[text]; }

std::string describeCompileLog(int text, const char* log) {
    std::istringstream in(log != nullptr ? log : "");
    std::string message, described;
    while (std::getline(in, message)) {
        if (message.empty()) continue;
        int line = 0;
        std::string rest;
        if (splitMessage(message, &line, &rest))
            described += std::string(effectShaderFiles[text]) + ":" + std::to_string(line) + ": " + kStages[text] +
                         ": " + rest + "\n";
        else
            described += std::string(effectShaderFiles[text]) + ": " + kStages[text] + ": " + message + "\n";
    }
    return described;
}

void shaderBuildStarts(int program) {
    building = program;
#ifndef __EMSCRIPTEN__
    std::signal(SIGABRT, compileStopped);
#endif
}

void shaderBuildEnds(int program, bool linked) {
    building = -1;
#ifndef __EMSCRIPTEN__
    std::signal(SIGABRT, SIG_DFL);
#endif
    unlinked[program] = !linked;
}

void reportShaderFailures() {
    for (int program = 0; program < 2; ++program)
        if (unlinked[program])
            std::cout << "Shader build failed: the " << kPrograms[program] << " (" << programFiles(program)
                      << ") did not link; its log is above, after \"Link failed: \"" << std::endl;
}
