// Start-up and shut-down order of the real program, from the call logger
// (calllog.c): SDL, SDL_image and GLEW calls and the GL calls that delete
// buffers and programs, in the order they happen, for a normal run ended by
// a close request after a known number of frames and for each start-up
// failure path.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>

#include "appsupport.h"

namespace {

// The calls whose order is checked; the rest of the log (binds, uploads,
// program creation) only serves to name the objects.
bool ordered(const std::string& line) {
    static const char* const names[] = {
        "SDL_Init ",       "IMG_Init ",           "SDL_GL_SetAttribute ", "SDL_GL_SetSwapInterval ",
        "SDL_ClearError",  "SDL_CreateWindow ",   "SDL_GL_CreateContext ", "glewInit ",
        "SDL_GL_SwapWindow ", "action ",          "glDeleteBuffers ",     "glDeleteProgram ",
        "SDL_GL_DeleteContext", "SDL_DestroyWindow", "IMG_Quit",          "SDL_Quit",
    };
    for (const char* name : names)
        if (line.rfind(name, 0) == 0) return true;
    return false;
}

std::vector<std::string> orderedCalls(const std::vector<std::string>& log) {
    std::vector<std::string> calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls), ordered);
    return calls;
}

// The ids the log gives the objects: the buffer created with data first and
// the one created empty second; the program that gets captured outputs and
// the other one.
struct Names {
    long initialSource = -1, initialTarget = -1, feedback = -1, render = -1;
};

Names namesIn(const std::vector<std::string>& log) {
    Names names;
    long lastBound = -1;
    std::vector<long> programs;
    for (const std::string& line : log) {
        long id = 0;
        unsigned target = 0;
        char kind[8] = {};
        if (std::sscanf(line.c_str(), "glBindBuffer 0x%x %ld", &target, &id) == 2 && target == 0x8892)
            lastBound = id;
        if (std::sscanf(line.c_str(), "glBufferData 0x%x %*s %7s", &target, kind) == 2 && lastBound > 0) {
            if (std::string(kind) == "data" && names.initialSource < 0) names.initialSource = lastBound;
            if (std::string(kind) == "null" && names.initialTarget < 0) names.initialTarget = lastBound;
        }
        if (std::sscanf(line.c_str(), "glCreateProgram %ld", &id) == 1) programs.push_back(id);
        if (std::sscanf(line.c_str(), "glTransformFeedbackVaryings %ld", &id) == 1) names.feedback = id;
    }
    for (long id : programs)
        if (id != names.feedback) names.render = id;
    return names;
}

// Attributes appear by their SDL_GLattr number (SDL_GL_RED_SIZE is 0).
std::string attribute(SDL_GLattr attr, int value) {
    return "SDL_GL_SetAttribute " + std::to_string(static_cast<int>(attr)) + " " + std::to_string(value);
}

// Start-up up to and including the window, as described: video alone, JPEG
// and PNG, the nine requests in order, the error text cleared before the
// window, which is "Transform Feedback template" at an undefined position,
// 1280 x 720, OpenGL | resizable.
std::vector<std::string> startUpToWindow() {
    char position[16];
    std::snprintf(position, sizeof position, "0x%x", static_cast<unsigned>(SDL_WINDOWPOS_UNDEFINED));
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE));
    return {
        "SDL_Init 0x20",
        "IMG_Init 0x3",
        attribute(SDL_GL_RED_SIZE, 8),
        attribute(SDL_GL_GREEN_SIZE, 8),
        attribute(SDL_GL_BLUE_SIZE, 8),
        attribute(SDL_GL_DEPTH_SIZE, 24),
        attribute(SDL_GL_DOUBLEBUFFER, 1),
        attribute(SDL_GL_MULTISAMPLESAMPLES, 4),
        attribute(SDL_GL_MULTISAMPLEBUFFERS, 1),
        attribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3),
        attribute(SDL_GL_CONTEXT_MINOR_VERSION, 0),
        "SDL_ClearError",
        std::string("SDL_CreateWindow \"Transform Feedback template\" ") + position + " " + position +
            " 1280 720 " + flags,
    };
}

std::string numbered(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += "  " + std::to_string(i + 1) + ": " + lines[i] + "\n";
    return text;
}

void expectSameCalls(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                     const std::string& input) {
    size_t differ = 0;
    while (differ < expected.size() && differ < actual.size() && expected[differ] == actual[differ]) ++differ;
    EXPECT_TRUE(actual == expected) << input << "\nfirst difference at call " << differ + 1 << "\nexpected:\n"
                                << numbered(expected) << "actual:\n"
                                << numbered(actual);
}

class NormalRun : public ::testing::TestWithParam<int> {};

TEST_P(NormalRun, StartsAndShutsDownInTheDescribedOrder) {
    const int frames = GetParam();
    const std::string logPath = tempDir() + "/normal.calls";
    AppRun run = startRun({{"LD_PRELOAD", callLogPath()},
                           {"TF_CALLLOG", logPath},
                           {"TF_CALLLOG_ACTION", "close"},
                           {"TF_CALLLOG_AFTER", std::to_string(frames)}});
    ASSERT_EQ(endStatus(run, 30), 0) << outputOf(run.child);
    const std::vector<std::string> log = callLog(logPath);
    const Names names = namesIn(log);
    ASSERT_GT(names.initialSource, 0) << numbered(log);
    ASSERT_GT(names.initialTarget, 0);
    ASSERT_NE(names.initialSource, names.initialTarget);
    ASSERT_GT(names.feedback, 0);
    ASSERT_GT(names.render, 0);

    // Every frame exchanges the two: after an odd number of frames the
    // buffer created empty is the source again.
    const long source = frames % 2 == 1 ? names.initialTarget : names.initialSource;
    const long target = frames % 2 == 1 ? names.initialSource : names.initialTarget;

    std::vector<std::string> expected = startUpToWindow();
    expected.insert(expected.end(), {"SDL_ClearError", "SDL_GL_CreateContext ok", "glewInit 0"});
    for (int frame = 1; frame <= frames; ++frame) expected.push_back("SDL_GL_SwapWindow " + std::to_string(frame));
    expected.insert(expected.end(), {
                                        "action close sent with close request, 0 space releases",
                                        "glDeleteBuffers 1 " + std::to_string(source),
                                        "glDeleteBuffers 1 " + std::to_string(target),
                                        "glDeleteProgram " + std::to_string(names.feedback),
                                        "glDeleteProgram " + std::to_string(names.render),
                                        "SDL_GL_DeleteContext",
                                        "SDL_DestroyWindow",
                                        "IMG_Quit",
                                        "SDL_Quit",
                                    });
    expectSameCalls(expected, orderedCalls(log),
                    "input: close request after frame " + std::to_string(frames) + "; buffers created: source " +
                        std::to_string(names.initialSource) + ", target " + std::to_string(names.initialTarget));
}

INSTANTIATE_TEST_SUITE_P(Order, NormalRun, ::testing::Values(1, 2, 7, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "after_" + std::to_string(info.param) + "_frames";
                         });

// The start-up failure paths: what each releases before it returns.
struct FailureCase {
    const char* name;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> tail;  // the calls after the common start, up to the end
    size_t common;                  // how many calls of startUpToWindow() come first
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailurePaths : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailurePaths, ReleaseInTheDescribedOrder) {
    const FailureCase& c = GetParam();
    if (sanitizedBuild() && c.env.count("TF_PROBE_FAIL_CALLOC"))
        GTEST_SKIP() << c.name << ": the ASan runtime comes first in a sanitized program, and its calloc answers "
                        "before the probe's, which therefore cannot make an allocation fail";
    const std::string logPath = tempDir() + "/failure.calls";
    std::map<std::string, std::string> env = c.env;
    env.emplace("DISPLAY", appDisplay());
    env["LD_PRELOAD"] = callLogPath() + ":" + probePath();
    env["TF_CALLLOG"] = logPath;
    Child child = spawn({programPath()}, env);
    ASSERT_TRUE(waitFor(child, 30)) << c.name << ": still running";
    EXPECT_EQ(child.status, c.status) << c.name << "\n" << outputOf(child);

    const std::vector<std::string> log = callLog(logPath);
    const Names names = namesIn(log);
    std::vector<std::string> expected = startUpToWindow();
    expected.resize(c.common);
    for (std::string call : c.tail) {
        if (call == "glDeleteProgram FEEDBACK") call = "glDeleteProgram " + std::to_string(names.feedback);
        expected.push_back(call);
    }
    expectSameCalls(expected, orderedCalls(log), std::string("input: ") + c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Order, FailurePaths,
    ::testing::Values(
        // Status 1: nothing to release.
        FailureCase{"SDL_Init_fails", {{"SDL_VIDEODRIVER", "no-such-driver"}}, 1, {}, 1},
        // Status 2: the program shuts the image loader and SDL down here too
        // (left open by the description; chosen so).
        FailureCase{"IMG_Init_lacks_JPEG", {{"TF_PROBE_IMG_MASK", "2"}}, 2, {"IMG_Quit", "SDL_Quit"}, 2},
        FailureCase{"IMG_Init_lacks_PNG", {{"TF_PROBE_IMG_MASK", "1"}}, 2, {"IMG_Quit", "SDL_Quit"}, 2},
        // Status 3: IMG_Quit, then SDL_Quit.
        FailureCase{"window_fails", {{"SDL_VIDEODRIVER", "dummy"}}, 3, {"IMG_Quit", "SDL_Quit"}, 13},
        // Status 4: the window first, then the same.
        FailureCase{"context_fails",
                    {{"MESA_GL_VERSION_OVERRIDE", "2.1"}},
                    4,
                    {"SDL_ClearError", "SDL_GL_CreateContext null", "SDL_DestroyWindow", "IMG_Quit", "SDL_Quit"},
                    13},
        // Status 6 (the program's own): the one program made so far, the
        // context, the window, the image loader, SDL.
        FailureCase{"no_room_for_particle_data",
                    {{"TF_PROBE_FAIL_CALLOC", "1600000"}},
                    6,
                    {"SDL_ClearError", "SDL_GL_CreateContext ok", "glewInit 0", "glDeleteProgram FEEDBACK",
                     "SDL_GL_DeleteContext", "SDL_DestroyWindow", "IMG_Quit", "SDL_Quit"},
                    13}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
