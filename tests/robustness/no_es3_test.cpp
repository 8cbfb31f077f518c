// A driver without GLSL ES 3.00: with GL_ARB_ES3_compatibility taken away,
// Mesa still accepts the compiles but fails both links ("vertex shader lacks
// `main'"). The program must report each failed link with the driver's log,
// go on to the context report, keep presenting frames (no crash, no hang),
// and still end with status 0 on an Escape release and on a close request.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <thread>

#include "robust.h"

namespace {

const char* const kTitle = "Transform Feedback template";

enum class End { escape, closeRequest };

struct NoEs3Case {
    const char* name;
    End end;
};

void PrintTo(const NoEs3Case& c, std::ostream* os) { *os << c.name; }

class NoEs3 : public ::testing::TestWithParam<NoEs3Case> {};

TEST_P(NoEs3, ReportsBothLinksAndStaysResponsive) {
    const NoEs3Case& c = GetParam();
    const std::string display = startXvfb(1280, 720);
    ProgramRun run = startProgram(
        "noes3", {{"DISPLAY", display}, {"MESA_EXTENSION_OVERRIDE", "-GL_ARB_ES3_compatibility"}});
    const unsigned long window = findWindow(display, kTitle, 60);
    ASSERT_NE(window, 0u) << c.name << ": no window\nstdout:\n" << tail(run.child.outPath);
    ASSERT_TRUE(waitForFrames(run, 30, 60)) << c.name << ": fewer than 30 frames; running " << running(run.child)
                                            << ", status " << run.child.status << "\nstderr:\n"
                                            << tail(run.child.errPath);

    // Responsive: frames keep coming for another second of wall time.
    const size_t before = readProbeLog(run.probeLog).size();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(waitForFrames(run, before + 5, 30)) << c.name << ": frames stopped";

    // One "Link failed: " line with the driver's log per program, both before
    // the report, and the report complete after them.
    const std::string out = readFile(run.child.outPath);
    const std::vector<std::string> lines = splitLines(out);
    std::vector<size_t> linkLines;
    size_t vendor = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("Link failed: ", 0) == 0) linkLines.push_back(i);
        if (lines[i] == "OpenGL-vendor:" && vendor == lines.size()) vendor = i;
    }
    ASSERT_EQ(linkLines.size(), 2u) << c.name << ": expected two \"Link failed: \" lines, stdout:\n" << tail(out);
    for (size_t i : linkLines) {
        EXPECT_NE(lines[i].find("vertex shader lacks `main'"), std::string::npos)
            << c.name << ": expected the driver's log after the prefix, got \"" << lines[i] << "\"";
        EXPECT_LT(i, vendor) << c.name << ": the link message should come before the report";
    }
    EXPECT_EQ(out.find("loadShader compile failed: "), std::string::npos) << c.name << ": the compiles should pass";
    size_t at = vendor;
    for (const char* heading : {"OpenGL-vendor:", "OpenGL-renderer:", "OpenGL-version:", "OpenGL-shading-language:",
                                "OpenGL-extensions:", "created OpenGL-context:"}) {
        while (at < lines.size() && lines[at] != heading) ++at;
        EXPECT_LT(at, lines.size()) << c.name << ": the report lacks \"" << heading << "\" (in order)";
    }

    const auto endStart = std::chrono::steady_clock::now();
    if (c.end == End::escape) {
        XInput x(display);
        x.focus(window);
        x.key("Escape", true);
        x.sync();
        // A press alone does nothing; the release ends the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(running(run.child)) << c.name << ": pressing Escape ended the program";
        x.key("Escape", false);
        x.sync();
    } else {
        sendCloseRequest(display, window);
    }
    ASSERT_TRUE(waitFor(run.child, 60)) << c.name << ": the program did not end";
    const double endSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - endStart).count();
    EXPECT_EQ(run.child.status, 0) << c.name << "\nstderr:\n" << tail(run.child.errPath);

    const std::vector<ProbeFrame> frames = readProbeLog(run.probeLog);
    std::cout << "[ figures  ] " << c.name << ": " << frames.size() << " frames in "
              << (frames.empty() ? 0 : frames.back().seconds) << " s, GL error flag in the last frame 0x" << std::hex
              << (frames.empty() ? 0 : frames.back().error) << std::dec << "; ended " << endSeconds
              << " s after the request" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Ends, NoEs3,
                         ::testing::Values(NoEs3Case{"escape_release", End::escape},
                                           NoEs3Case{"close_request", End::closeRequest}),
                         [](const ::testing::TestParamInfo<NoEs3Case>& info) { return info.param.name; });

}  // namespace
