// Start-up paths of the real program: each run as a process, with its exit
// status and the one line it prints.
#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

// Runs the program once per case in an environment that makes one start-up step fail, then checks
// the exit status and that standard output is one newline-ended line with the expected beginning.
// The case table supplies the environment, withDisplay adds the X display, and the parameterised
// test spawns the process, waits for its end and reads its captured output.
struct StartupCase {
    const char* name;
    std::map<std::string, std::string> env;  // on top of a private Xvfb display
    int status;
    const char* linePrefix;  // the whole of standard output is this one line
};

// The program runs with a private display unless a case removes it.
std::map<std::string, std::string> withDisplay(std::map<std::string, std::string> env) {
    // Started on the first call and then shared by the later cases in this process. Because
    // emplace leaves an existing key alone, a case that sets DISPLAY itself keeps its value.
    static const std::string display = startXvfb(1280, 720);
    env.emplace("DISPLAY", display);
    return env;
}

void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public ::testing::TestWithParam<StartupCase> {};

TEST_P(Startup, PrintsOneLineAndExitsWithItsStatus) {
    const StartupCase& c = GetParam();
    if (sanitizedBuild() && c.env.count("TF_PROBE_FAIL_CALLOC"))
        GTEST_SKIP() << c.name << ": the ASan runtime comes first in a sanitized program, and its calloc answers "
                        "before the probe's, which therefore cannot make an allocation fail";
    Child child = spawn({programPath()}, withDisplay(c.env));
    ASSERT_TRUE(waitFor(child, 30)) << c.name << ": still running";
    const std::string out = readFile(child.outPath);
    EXPECT_EQ(child.status, c.status) << c.name << "\nstdout:\n" << out << "stderr:\n" << readFile(child.errPath);
    const std::vector<std::string> lines = splitLines(out);
    // Has to stop the test here: lines[0] and out.back() below need output that isn't empty.
    ASSERT_EQ(lines.size(), 1u) << c.name << ": expected one line, got:\n" << out;
    EXPECT_EQ(lines[0].rfind(c.linePrefix, 0), 0u) << c.name << ": expected a line starting \"" << c.linePrefix
                                                  << "\", got \"" << lines[0] << "\"";
    EXPECT_EQ(out.back(), '\n') << c.name;
}

const std::string probe = probePath();

// Only the cases with a TF_PROBE_ variable preload the probe; the others fail through variables
// SDL or Mesa reads.
INSTANTIATE_TEST_SUITE_P(
    Failures, Startup,
    ::testing::Values(
        StartupCase{"no such video driver", {{"SDL_VIDEODRIVER", "no-such-driver"}}, 1, "SDL_Init() failed: "},
        StartupCase{"image loader without JPEG",
                    {{"LD_PRELOAD", probe}, {"TF_PROBE_IMG_MASK", "2"}}, 2, "IMG_Init() failed: "},
        StartupCase{"image loader without PNG",
                    {{"LD_PRELOAD", probe}, {"TF_PROBE_IMG_MASK", "1"}}, 2, "IMG_Init() failed: "},
        StartupCase{"video driver without GL", {{"SDL_VIDEODRIVER", "dummy"}}, 3, "CreateWindow() failed: "},
        StartupCase{"driver below GL 3.0", {{"MESA_GL_VERSION_OVERRIDE", "2.1"}}, 4, "CreateContext() failed: "},
        StartupCase{"no room for the particle data",
                    {{"LD_PRELOAD", probe}, {"TF_PROBE_FAIL_CALLOC", "1600000"}}, 6,
                    "Out of memory: no room for the initial particle data"}),
    [](const ::testing::TestParamInfo<StartupCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "driver below GL 3.0"
        // becomes driver_below_GL_3_0.
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
