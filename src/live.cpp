// Live reload (live.h). The files are the effect's shader files in the
// source tree the program was built from (TF_SOURCE_DIR, compiled in), or
// under TF_LIVE_SOURCE_DIR when that is set (the tests run on a copy). A
// change is a new modification time or size, looked up with stat() once per
// frame; the rebuilt program gets what setUpScene gives the first one:
// attribute locations 0 and 1, for the feedback program its captured
// outputs, and the uniform locations. The particle buffers are not touched.
#include "live.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app.h"
#include "shaderfiles.h"

namespace {

struct Watched {
    std::string path;
    bool seen = false;
    struct timespec mtime = {0, 0};
    off_t size = -1;
};
Watched watched[4];
bool started = false;

std::string sourceDir() {
    const char* dir = std::getenv("TF_LIVE_SOURCE_DIR");
    return dir != nullptr && *dir != 0 ? dir : TF_SOURCE_DIR;
}

// Whether the file changed since the last look (a file that cannot be read
// now is no change: an editor may be between removing and writing it).
bool changed(Watched& w) {
    struct stat st = {};
    if (stat(w.path.c_str(), &st) != 0) return false;
    const bool differs = !w.seen || st.st_mtim.tv_sec != w.mtime.tv_sec || st.st_mtim.tv_nsec != w.mtime.tv_nsec ||
                         st.st_size != w.size;
    w.seen = true;
    w.mtime = st.st_mtim;
    w.size = st.st_size;
    return differs;
}

bool readText(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    // As the build embeds it: the prelude, then the file from its line 1.
    *text = std::string(TF_SHADER_PRELUDE) + "#line 1\n" + all.str();
    return true;
}

// One line: the first message of the log, with its file and line, and how
// many more there are.
void sayCompileFailed(int text, const char* log) {
    std::istringstream in(describeCompileLog(text, log));
    std::string first, line;
    std::getline(in, first);
    int more = 0;
    while (std::getline(in, line)) ++more;
    std::cout << "live: " << first;
    if (more > 0) std::cout << " (" << more << " more)";
    std::cout << std::endl;
}

GLuint compile(int text, GLenum type, const std::string& source) {
    const GLuint shader = glCreateShader(type);
    const char* s = source.c_str();
    glShaderSource(shader, 1, &s, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0) return shader;
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    sayCompileFailed(text, log);
    glDeleteShader(shader);
    return 0;
}

// The program from its two files, linked as setUpScene links it; 0 (and one
// message) when a text does not compile or the program does not link.
GLuint build(int program) {
    std::string texts[2];
    for (int stage = 0; stage < 2; ++stage)
        if (!readText(watched[2 * program + stage].path, &texts[stage])) {
            std::cout << "live: " << effectShaderFiles[2 * program + stage] << ": cannot be read" << std::endl;
            return 0;
        }
    const GLuint vertex = compile(2 * program, GL_VERTEX_SHADER, texts[0]);
    if (vertex == 0) return 0;
    const GLuint fragment = compile(2 * program + 1, GL_FRAGMENT_SHADER, texts[1]);
    if (fragment == 0) {
        glDeleteShader(vertex);
        return 0;
    }
    const GLuint id = glCreateProgram();
    glAttachShader(id, vertex);
    glAttachShader(id, fragment);
    glBindAttribLocation(id, 0, "feedback_data_1");
    glBindAttribLocation(id, 1, "feedback_data_2");
    if (program == kFeedbackProgram) {
        static const char* const captured[] = {"feedback_data_1_out", "feedback_data_2_out"};
        glTransformFeedbackVaryings(id, 2, captured, GL_INTERLEAVED_ATTRIBS);
    }
    glLinkProgram(id);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    GLint linked = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &linked);
    if (linked != 0) return id;
    char log[1024] = {};
    glGetProgramInfoLog(id, sizeof log - 1, nullptr, log);
    std::string first(log);
    first = first.substr(0, first.find('\n'));
    std::cout << "live: " << effectShaderFiles[2 * program] << ", " << effectShaderFiles[2 * program + 1]
              << ": link failed: " << first << std::endl;
    glDeleteProgram(id);
    return 0;
}

// The new program in place of the old, with its uniform locations.
void replace(int program, GLuint id) {
    if (program == kFeedbackProgram) {
        if (feedbackProg != 0) glDeleteProgram(feedbackProg);
        feedbackProg = id;
        uniform_feedback = glGetUniformLocation(id, "uniform_feedback");
        uniform_feedback_time = glGetUniformLocation(id, "time");
        uniform_feedback_mouse = glGetUniformLocation(id, "mouse");
        uniform_feedback_resolution = glGetUniformLocation(id, "resolution");
        if (effectClock) {
            uniform_feedback_time_step = glGetUniformLocation(id, "time_step");
            uniform_feedback_frame = glGetUniformLocation(id, "frame");
        }
    } else {
        if (particleProg != 0) glDeleteProgram(particleProg);
        particleProg = id;
        uniform_time = glGetUniformLocation(id, "time");
        uniform_mouse = glGetUniformLocation(id, "mouse");
        uniform_resolution = glGetUniformLocation(id, "resolution");
        if (effectClock) {
            uniform_time_step = glGetUniformLocation(id, "time_step");
            uniform_frame = glGetUniformLocation(id, "frame");
        }
    }
    std::cout << "live: reloaded " << effectShaderFiles[2 * program] << ", " << effectShaderFiles[2 * program + 1]
              << std::endl;
}

}  // namespace

void liveFrame() {
    if (!started) {
        started = true;
        const std::string dir = sourceDir();
        for (int t = 0; t < 4; ++t) {
            watched[t].path = dir + "/" + effectShaderFiles[t];
            changed(watched[t]);
        }
        std::cout << "live: watching the shader files under " << dir << std::endl;
        return;
    }
    bool rebuild[2] = {false, false};
    for (int t = 0; t < 4; ++t)
        if (changed(watched[t])) rebuild[t / 2] = true;
    for (int program = 0; program < 2; ++program) {
        if (!rebuild[program]) continue;
        const GLuint id = build(program);
        if (id != 0) replace(program, id);
    }
}
