// The benchmark in smoke mode: every figure is printed, with numbers that a
// working run can give, and the run ends with status 0.
#include <gtest/gtest.h>

#include <regex>

#include "testsupport.h"

namespace {

const char* const kNumber = R"(([0-9]+(\.[0-9]+)?))";

struct Figure {
    const char* what;
    std::string pattern;  // searched for in the output
};

TEST(BenchSmoke, PrintsEveryFigure) {
    // A private display: the figures must not depend on the caller's one.
    Child bench = spawn({TF_BENCH_PATH, "--smoke", "--xvfb"}, {{"DISPLAY", "<unset>"}});
    ASSERT_TRUE(waitFor(bench, 280)) << "tf-bench --smoke still running\n" << readFile(bench.outPath);
    const std::string out = readFile(bench.outPath);
    ASSERT_EQ(bench.status, 0) << "output:\n" << out << "stderr:\n" << readFile(bench.errPath);

    const std::string n = kNumber;
    const std::string frameLine = " median " + n + " ms, min " + n + " ms, max " + n + " ms over 20 frames; " + n +
                                  " fps at the median";
    std::vector<Figure> figures = {
        {"program heading", "#### " + programName() + ": " + n + " particles, window \"[^\"]+\", beside tf-yardstick-" +
                                programName()},
        {"program frame rate", "program frame time: +" + frameLine},
        {"yardstick frame rate", "yardstick frame time: +" + frameLine},
        {"ratio", "fps ratio program/yardstick: " + n},
        {"driver", "driver: [^;\n]+; [^\n]+"},
        {"program breakdown", "breakdown program: +feedback " + n + " ms, draw " + n + " ms, present " + n + " ms"},
        {"yardstick breakdown", "breakdown yardstick: +feedback " + n + " ms, draw " + n + " ms, present " + n + " ms"},
        {"own CPU", "own CPU per frame: +-?" + n + " us outside GL and SDL calls"},
        {"yardstick CPU", "yardstick CPU: +-?" + n + " us outside GL and SDL calls"},
        {"start-up", "startup program: +" + n + " ms from exec to the first presented frame \\(median of 1 runs\\): "
                     ".*shader compile and link " + n + ", .*first frame " + n},
        {"scaling 10k", "scaling N=10000 +" + n + " +" + n + " +" + n},
        {"scaling 50k", "scaling N=50000 +" + n + " +" + n + " +" + n},
        {"trace", "trace per frame: [0-9]+ frames after the first, GL calls per frame:( [0-9]+)+; "
                  "read-back/map/finish/error calls: [0-9]+"},
        {"end", "bench done in " + n + " s: 0 failures"},
    };
    if (sanitizedBuild()) {
        figures.push_back({"allocations", "allocations: not counted in a sanitized build"});
    } else {
        figures.push_back({"allocations", "allocations program: +" + n + " allocation calls per frame on the main thread"});
        figures.push_back({"own allocations", "allocations per frame from the program's own code: " + n});
    }
    for (const Figure& figure : figures)
        EXPECT_TRUE(std::regex_search(out, std::regex(figure.pattern)))
            << figure.what << ": no line matching\n  " << figure.pattern << "\nin the output:\n" << out;
    EXPECT_EQ(out.find("FAILED"), std::string::npos) << out;
    // The figures must be positive where a working run makes them so.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("program frame time: +median " + n)));
    EXPECT_GT(std::stod(m[1]), 0.0) << m[0];
    ASSERT_TRUE(std::regex_search(out, m, std::regex("fps ratio program/yardstick: " + n)));
    EXPECT_GT(std::stod(m[1]), 0.0) << m[0];
}

}  // namespace
