// Start-up paths of the real program, one table: each run as a process with
// the probe and its call log (TF_CALLLOG), its exit status, what it prints
// and what it calls, from SDL_Init up to the end, in order: what each failure
// releases before it returns, and the runs that go on.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <set>

#include <GL/glew.h>

#include "calllog.h"
#include "broken_render.h"
#include "effect.h"
#include "effectstep.h"

namespace {

// What standard output must be.
enum class Output {
    line,         // one line starting with `text`
    report,       // the context report (the program ran)
    compileStop,  // the compile log of the broken render text, then where it failed
};

struct StartupCase {
    const char* name;
    std::map<std::string, std::string> env;  // on top of the display, the logger and the probe
    int status;
    Output output;
    const char* text;  // Output::line: the line's start
    // The calls after the first `common` ones of startUpToWindow(), to the
    // end. DATA, EMPTY, FEEDBACK and RENDER stand for the ids of the buffer
    // created with data, the one created empty and the two programs.
    size_t common;
    std::vector<std::string> tail;
    bool brokenRender = false;  // runs the program built with a render text that does not compile
};

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public ::testing::TestWithParam<StartupCase> {};

std::string withIds(std::string call, const Names& names) {
    const std::pair<const char*, long> ids[] = {{"DATA", names.initialSource},
                                                {"EMPTY", names.initialTarget},
                                                {"FEEDBACK", names.feedback},
                                                {"RENDER", names.render}};
    for (const auto& [word, id] : ids) {
        const size_t at = call.find(word);
        if (at != std::string::npos) call.replace(at, std::string(word).size(), std::to_string(id));
    }
    return call;
}

// The driver's compile log of the broken render text, from a compile here.
std::string brokenRenderLog() {
    ensureGLContext();
    const char* const brokenRenderText = TF_BROKEN_RENDER_TEXT;
    const GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    glShaderSource(shader, 1, &brokenRenderText, nullptr);
    glCompileShader(shader);
    GLint status = 1;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    char log[1024] = {};
    glGetShaderInfoLog(shader, 1023, nullptr, log);
    glDeleteShader(shader);
    EXPECT_EQ(status, 0) << "the broken render text compiles here";
    return log;
}

TEST_P(Startup, ExitsWithItsStatusPrintsItsOutputAndReleasesInOrder) {
    const StartupCase& c = GetParam();
    if (sanitizedBuild() && c.env.count("TF_PROBE_FAIL_CALLOC"))
        GTEST_SKIP() << c.name << ": the ASan runtime comes first in a sanitized program, and its calloc answers "
                        "before the probe's, which therefore cannot make an allocation fail";
    RunOptions options = appRun(true, c.env);
    if (c.brokenRender) options.program = programPath() + "-broken-render";
    ProgramRun run(options);
    ASSERT_NE(run.waitForEnd(60), -1) << c.name << ": still running\n" << run.describe();
    const std::string out = run.output(), err = run.errors();
    EXPECT_EQ(run.child.status, c.status) << c.name << "\n" << run.describe();

    switch (c.output) {
        case Output::line: {
            const std::vector<std::string> lines = splitLines(out);
            EXPECT_EQ(lines.size(), 1u) << c.name << ": expected one line, got:\n" << out;
            EXPECT_TRUE(!lines.empty() && lines[0].rfind(c.text, 0) == 0)
                << c.name << ": expected a line starting \"" << c.text << "\", got:\n" << out;
            EXPECT_TRUE(!out.empty() && out.back() == '\n') << c.name;
            break;
        }
        case Output::report:
            EXPECT_EQ(reportFormProblem(splitLines(out)), "") << c.name << ": stdout:\n" << out;
            break;
        case Output::compileStop: {
            // The library's compile log, then the same messages with the
            // file, its line and the stage, then the program and its files.
            const std::string log = brokenRenderLog();
            const std::string file = effectShaderFiles[2];
            std::string where;
            for (const std::string& message : splitLines(log)) {
                std::smatch m;
                if (message.empty()) continue;
                ASSERT_TRUE(std::regex_match(message, m, std::regex("0:([0-9]+)\\([0-9]+\\): (.*)")))
                    << "a driver message without a line: " << message;
                where += file + ":" + m[1].str() + ": render vertex shader: " + m[2].str() + "\n";
            }
            EXPECT_NE(where, "") << c.name;
            EXPECT_EQ(out, "loadShader compile failed: " + log + "\n" + where + "Shader build failed: the render program (" +
                               file + ", " + effectShaderFiles[3] + ") did not compile\n")
                << c.name;
            // One line in the form of a failed assert(), naming the check of
            // the vertex shader in the library's source.
            EXPECT_TRUE(std::regex_match(err, std::regex("utils\\.cpp:" + std::to_string(utilsRequireLine("vShaderId")) +
                                                         ": GLuint createShaderProgram\\(const char ?\\*, const char "
                                                         "?\\*, bool\\): Assertion `vShaderId' failed\\.\n")))
                << c.name << ": stderr:\n" << err;
            break;
        }
    }

    const std::vector<std::string> log = run.callLines();
    const Names names = namesIn(log);
    std::vector<std::string> expected = startUpToWindow();
    expected.resize(c.common);
    for (const std::string& call : c.tail) expected.push_back(withIds(call, names));
    expectSameCalls(expected, orderedCalls(log), std::string("input: ") + c.name);
}

// After the window: the context, then GLEW.
const std::vector<std::string> contextMade = {"SDL_ClearError", "SDL_GL_CreateContext ok", "glewInit 0"};

std::vector<std::string> then(std::vector<std::string> head, const std::vector<std::string>& rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

const std::vector<std::string> released = {"SDL_GL_DeleteContext", "SDL_DestroyWindow", "IMG_Quit", "SDL_Quit"};

// The image loader's format bits (SDL_image): JPEG 1, PNG 2, TIFF 4, WEBP 8.
INSTANTIATE_TEST_SUITE_P(
    Paths, Startup,
    ::testing::Values(
        // Status 1: nothing to release.
        StartupCase{"no such video driver", {{"SDL_VIDEODRIVER", "no-such-driver"}}, 1, Output::line,
                    "SDL_Init() failed: ", 1, {}},
        // Status 2: the image loader and SDL shut down here too (left open
        // by the description; chosen so).
        StartupCase{"image loader without JPEG", {{"TF_PROBE_IMG_MASK", "2"}}, 2, Output::line, "IMG_Init() failed: ",
                    2, {"IMG_Quit", "SDL_Quit"}},
        StartupCase{"image loader without PNG", {{"TF_PROBE_IMG_MASK", "1"}}, 2, Output::line, "IMG_Init() failed: ",
                    2, {"IMG_Quit", "SDL_Quit"}},
        // More formats than asked: the program goes on; the logger closes it
        // after the first frame.
        StartupCase{"image loader with more formats than asked",
                    {{"TF_PROBE_IMG_EXTRA", "12"}, {"TF_CALLLOG_ACTION", "close"}, {"TF_CALLLOG_AFTER", "1"}},
                    0,
                    Output::report,
                    nullptr,
                    13,
                    then(contextMade, {"SDL_GL_SwapWindow 1", "action close sent with close request, 0 space releases",
                                       "glDeleteBuffers 1 EMPTY", "glDeleteBuffers 1 DATA", "glDeleteProgram FEEDBACK",
                                       "glDeleteProgram RENDER", "SDL_GL_DeleteContext", "SDL_DestroyWindow",
                                       "IMG_Quit", "SDL_Quit"})},
        // Status 3: IMG_Quit, then SDL_Quit.
        StartupCase{"video driver without GL", {{"SDL_VIDEODRIVER", "dummy"}}, 3, Output::line,
                    "CreateWindow() failed: ", 13, {"IMG_Quit", "SDL_Quit"}},
        // Status 4: the window first, then the same.
        StartupCase{"driver below GL 3.0", {{"MESA_GL_VERSION_OVERRIDE", "2.1"}}, 4, Output::line,
                    "CreateContext() failed: ", 13,
                    {"SDL_ClearError", "SDL_GL_CreateContext null", "SDL_DestroyWindow", "IMG_Quit", "SDL_Quit"}},
        // Status 5: an entry point the program calls is missing (hidden by
        // the probe): the context, the window, the image loader, SDL.
        StartupCase{"entry point glBlendEquation missing", {{"TF_PROBE_HIDE", "glBlendEquation"}}, 5, Output::line,
                    "OpenGL entry point missing: glBlendEquation", 13, then(contextMade, released)},
        StartupCase{"entry point glCreateShader missing", {{"TF_PROBE_HIDE", "glCreateShader"}}, 5, Output::line,
                    "OpenGL entry point missing: glCreateShader", 13, then(contextMade, released)},
        // Status 6 (the program's own): the one program made so far, the
        // context, the window, the image loader, SDL.
        StartupCase{"no room for the particle data",
                    {{"TF_PROBE_FAIL_CALLOC", std::to_string(kParticleCount) + "," + std::to_string(sizeof(Particle))}},
                    6,
                    Output::line,
                    "Out of memory: no room for the initial particle data",
                    13,
                    then(contextMade, then({"glDeleteProgram FEEDBACK"}, released))},
        // A render text that does not compile: the library prints the log and
        // stops the process (abort) before anything is released.
        StartupCase{"render text does not compile", {}, 128 + SIGABRT, Output::compileStop, nullptr, 13, contextMade,
                    true}),
    [](const ::testing::TestParamInfo<StartupCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

// Every entry point beyond OpenGL 1.1 that the program calls, hidden in a
// run of its own: each ends the start-up with status 5 and its name, unless
// the program does without it and draws its frames (the context report asks
// for glGetFramebufferAttachmentParameteriv and copes when it is missing);
// a call through the missing address would end it with a signal. The list
// comes from the program's own calls, in an apitrace of one frame, and
// GLEW: the calls GLEW loads through GetProcAddress (a __glew pointer) are
// the ones a driver can lack. The runs go four at a time.
TEST(Startup, EachEntryPointItCallsHiddenEndsWithStatus5AndItsName) {
    std::set<std::string> names;
    {
        RunOptions options;
        options.trace = true;
        options.frameOnly = true;
        options.tag = "entries";
        ProgramRun run(options);
        const bool drawn = run.waitForFrames(1, 120);
        ASSERT_TRUE(run.close()) << run.describe();
        ASSERT_EQ(run.waitForEnd(60), 0) << run.describe();
        ASSERT_TRUE(drawn) << run.describe();
        int status = -1;
        for (const TraceCall& call : run.dumpTrace("--color=never", &status))
            if (call.name.rfind("gl", 0) == 0 && call.name.rfind("glX", 0) != 0 &&
                dlsym(RTLD_DEFAULT, ("__glew" + call.name.substr(2)).c_str()) != nullptr)
                names.insert(call.name);
        ASSERT_EQ(status, 0) << "apitrace dump of " << run.tracePath;
    }
    ASSERT_GE(names.size(), 10u) << "entry points beyond OpenGL 1.1 in the trace";
    std::string wrong, all, spared;
    std::vector<std::string> list(names.begin(), names.end());
    for (size_t from = 0; from < list.size(); from += 4) {
        std::vector<std::unique_ptr<ProgramRun>> runs;
        for (size_t k = from; k < std::min(list.size(), from + 4); ++k) {
            RunOptions options = appRun(false, {{"TF_PROBE_HIDE", list[k]}});
            options.tag = "hide-" + list[k];
            // The four share one display, and a run that ends with status 5
            // shows a window of the same title first: the close request must
            // go to this run's own window.
            options.ownWindow = true;
            runs.push_back(std::make_unique<ProgramRun>(options));
        }
        for (size_t k = 0; k < runs.size(); ++k) {
            const std::string& name = list[from + k];
            ProgramRun& run = *runs[k];
            waitUntil([&] { return !run.running() || run.frameCount() >= 3; }, 60);
            all += " " + name;
            if (run.running() && run.frameCount() >= 3) {
                spared += " " + name;
                const bool closed = run.close();
                const int status = run.waitForEnd(60);
                if (status != 0)
                    wrong += name + " hidden: frames drawn, then status " + std::to_string(status) +
                             (closed ? " after the close request" : " with no window of its own to close") +
                             ", expected 0\n" + run.describe() + "\n";
                continue;
            }
            const int status = run.waitForEnd(60);
            const std::string expected = "OpenGL entry point missing: " + name + "\n";
            if (status != 5 || run.output().find(expected) == std::string::npos)
                wrong += name + " hidden: status " + std::to_string(status) + ", expected 5 and \"" +
                         expected.substr(0, expected.size() - 1) + "\"\n" + run.describe() + "\n";
        }
    }
    std::cout << "[ figures  ] " << list.size() << " entry points hidden one at a time:" << all
              << "; the program did without:" << (spared.empty() ? " none" : spared) << std::endl;
    EXPECT_EQ(wrong, "") << "entry points whose absence the start-up does not report:\n" << wrong;
}

}  // namespace
