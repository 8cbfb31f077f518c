// Live reload on the real program of the development build (TF_LIVE): it
// runs on a copy of its effect's shader files (TF_LIVE_SOURCE_DIR), the test
// edits the render fragment shader, and the probe's grab of every frame
// (TF_PROBE_GRAB_LATEST) shows what is drawn. An edit changes the picture;
// a syntax error leaves the last picture with one message naming the file
// and the line; the fix brings the edit's picture back again; Escape ends
// the program with status 0.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>

#include "effect.h"
#include "programrun.h"
#include "testsupport.h"
#include "xinput.h"

namespace {

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Pixels of the latest grab that are pure red, or -1 without a grab.
long redPixels(const std::string& grabDir) {
    const std::string image = readFile(grabDir + "/frame-latest.ppm");
    int width = 0, height = 0, used = 0;
    if (std::sscanf(image.c_str(), "P6 %d %d 255%n", &width, &height, &used) != 2 || used <= 0) return -1;
    const size_t start = static_cast<size_t>(used) + 1;
    if (image.size() < start + size_t(width) * size_t(height) * 3) return -1;
    long red = 0;
    for (size_t i = start; i + 2 < image.size(); i += 3) {
        const unsigned char r = image[i], g = image[i + 1], b = image[i + 2];
        if (r > 200 && g < 40 && b < 40) ++red;
    }
    return red;
}

// The lines of standard output that start with "live: ".
std::vector<std::string> liveLines(const ProgramRun& run) {
    std::vector<std::string> lines;
    for (const std::string& line : splitLines(run.output()))
        if (line.rfind("live: ", 0) == 0) lines.push_back(line);
    return lines;
}

TEST(LiveReload, EditErrorAndFixWhileTheProgramRuns) {
    // The copy: the four files under their names relative to the tree.
    const std::string copy = tempDir() + "/live-source";
    const std::string grabs = tempDir() + "/live-grabs";
    ASSERT_EQ(mkdir(grabs.c_str(), 0755), 0);
    for (int t = 0; t < 4; ++t) {
        const std::string name = effectShaderFiles[t];
        std::string dir = copy + "/" + name.substr(0, name.rfind('/'));
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
        writeText(copy + "/" + name, readFile(std::string(TF_SOURCE_DIR) + "/" + name));
    }
    const std::string fragment = copy + "/" + effectShaderFiles[3];
    const std::string original = readFile(fragment);
    const std::string assignment = "fragColor = v_color;";
    ASSERT_NE(original.find(assignment), std::string::npos) << "the render fragment shader does not set fragColor";

    RunOptions options;
    options.records = "";
    options.tag = "live";
    options.env["TF_LIVE_SOURCE_DIR"] = copy;
    options.env["TF_PROBE_GRAB"] = grabs;
    options.env["TF_PROBE_GRAB_LATEST"] = "1";
    ProgramRun run(options);
    const unsigned long window = run.waitForWindow(60);
    ASSERT_NE(window, 0u) << run.describe();
    ASSERT_TRUE(run.waitForOutput("live: watching the shader files under " + copy, 60)) << run.describe();
    ASSERT_TRUE(run.waitForMoreFrames(3, 60)) << run.describe();
    const long before = redPixels(grabs);
    ASSERT_EQ(before, 0) << "the unchanged picture has pure red pixels";

    // 1. The edit: every point red. The picture changes without a restart.
    std::string red = original;
    red.replace(red.find(assignment), assignment.size(), "fragColor = vec4(1.0, 0.0, 0.0, 1.0);");
    writeText(fragment, red);
    ASSERT_TRUE(run.waitForOutput("live: reloaded", 30)) << run.describe();
    ASSERT_TRUE(waitUntil([&] { return redPixels(grabs) > 1000; }, 30))
        << "the picture did not turn red: " << redPixels(grabs) << " red pixels\n" << run.describe();
    const long redCount = redPixels(grabs);

    // 2. A syntax error on the edited line: one message, naming the file,
    // the line and the driver's text; the red picture goes on.
    const size_t lineOfEdit = size_t(std::count(red.begin(), red.begin() + long(red.find("fragColor = vec4")), '\n')) + 1;
    std::string broken = red;
    broken.replace(broken.find("vec4(1.0, 0.0"), 13, "vec4(1.0,, 0.0");
    const size_t linesBefore = liveLines(run).size();
    writeText(fragment, broken);
    const std::string where = std::string("live: ") + effectShaderFiles[3] + ":" + std::to_string(lineOfEdit) +
                              ": render fragment shader: ";
    ASSERT_TRUE(run.waitForOutput(where, 30)) << run.describe();
    const size_t framesAtError = run.frameCount();
    ASSERT_TRUE(run.waitForMoreFrames(10, 60)) << "no frames after the error\n" << run.describe();
    const std::vector<std::string> lines = liveLines(run);
    ASSERT_EQ(lines.size(), linesBefore + 1) << "one message for the error:\n" << run.output();
    EXPECT_TRUE(std::regex_search(lines.back(), std::regex("error: .*syntax error"))) << lines.back();
    EXPECT_GT(run.frameCount(), framesAtError);
    EXPECT_GT(redPixels(grabs), redCount / 2) << "the last good picture did not stay";

    // 3. The fix: the original text back, the original picture back.
    writeText(fragment, original);
    ASSERT_TRUE(waitUntil([&] { return liveLines(run).size() == linesBefore + 2; }, 30)) << run.describe();
    EXPECT_EQ(liveLines(run).back().rfind("live: reloaded", 0), 0u) << run.output();
    ASSERT_TRUE(waitUntil([&] { return redPixels(grabs) == 0; }, 30))
        << "the picture did not recover: " << redPixels(grabs) << " red pixels\n" << run.describe();

    // 4. Escape ends it as in the normal build.
    XInput x(run.display);
    x.focus(window);
    x.key("Escape", true);
    x.key("Escape", false);
    x.sync();
    ASSERT_NE(run.waitForEnd(60), -1) << "Escape did not end the program\n" << run.describe();
    EXPECT_EQ(run.child.status, 0) << run.describe();
    std::cout << "[ figures  ] red pixels " << before << " -> " << redCount << "; messages:\n";
    for (const std::string& line : liveLines(run)) std::cout << "  " << line << "\n";
}

}  // namespace
