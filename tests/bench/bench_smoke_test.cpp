// The benchmark in smoke mode: every figure is printed, with numbers that a
// working run can give, and the run ends with status 0.
#include <gtest/gtest.h>

#include <sched.h>

#include <regex>

#include "programrun.h"
#include "testsupport.h"

namespace {

const char* const kNumber = R"(([0-9]+(\.[0-9]+)?))";

struct Figure {
    const char* what;
    std::string pattern;  // searched for in the output
};

TEST(BenchSmoke, PrintsEveryFigure) {
    // A private display: the figures must not depend on the caller's one.
    RunOptions o;
    o.probe = false;
    o.display = kNoDisplay;
    o.program = TF_BENCH_PATH;
    o.args = {"--smoke", "--xvfb"};
    o.tag = "bench";
    ProgramRun bench(o);
    // 80 s on two cores, 268 s in a CI run on two cores before the
    // side-by-side sections ran for the first program only: the smoke
    // starts every binary many times, each with its window and context.
    const int status = bench.waitForEnd(600);
    const std::string out = bench.output();
    ASSERT_GE(status, 0) << "tf-bench --smoke still running\n" << out;
    ASSERT_EQ(status, 0) << "output:\n" << out << "stderr:\n" << bench.errors();

    const std::string n = kNumber;
    // Four rounds of one block of 8 frames, of which the first 2 are left
    // out: 24 frames kept per program.
    const std::string frameLine = " median " + n + " ms, min " + n + " ms, max " + n + " ms over 24 frames; " + n +
                                  " fps at the median";
    const std::string ratio = n + " \\(median of 4 per-round ratios\\), IQR " + n + " to " + n + " \\(width " + n +
                              "\\), 95% interval of the median " + n + " to " + n + "; per round:( " + n + "){4}\n";
    const std::string turns = "turns: 4 rounds of one block of 8 frames per program, the first 2 of each left out; "
                              "the first frame after a switch takes " + n + " times its block's median \\(median "
                              "over [0-9]+ switches\\); warm-up frames before the first block: ";
    std::vector<Figure> figures = {
        {"machine", "machine: [0-9]+ \\([0-9,-]+\\) cores allowed \\(sched_getaffinity; the host has [0-9]+ online\\)"},
        {"program heading", "#### " + programName() + ": " + n + " particles, window \"[^\"]+\", beside tf-yardstick-" +
                                programName()},
        {"program frame rate", "program frame time: +" + frameLine},
        {"yardstick frame rate", "yardstick frame time: +" + frameLine},
        {"turns", turns + "[0-9]+ \\((settled|stopped at the limit)\\), [0-9]+ \\((settled|stopped at the limit)\\) "},
        {"ratio", "fps ratio program/yardstick: " + ratio},
        {"cpu ratio", "cpu ratio program/yardstick: " + ratio},
        {"sessions", "sessions: 2 of fresh processes, rounds per session: 2 2; each binary started first in turn"},
        {"per session", "per session fps ratio program/yardstick:( " + n + "){2}\n"},
        // The bench's own resolution beside the verdict.
        {"calibration", "fps ratio yardstick A/A: " + ratio},
        {"calibration cpu", "cpu ratio yardstick A/A: " + ratio},
        {"verdict", "verdict: the program reaches " + n + " of the yardstick's frame rate \\(IQR " + n + " to " + n +
                        "\\): target 0.97 (met|NOT met)"},
        {"driver", "driver: [^;\n]+; [^\n]+"},
        {"program breakdown", "breakdown program: +feedback " + n + " ms, draw " + n + " ms, present " + n + " ms"},
        {"yardstick breakdown", "breakdown yardstick: +feedback " + n + " ms, draw " + n + " ms, present " + n + " ms"},
        {"own CPU", "own CPU per frame: +-?" + n + " us outside GL and SDL calls"},
        {"yardstick CPU", "yardstick CPU: +-?" + n + " us outside GL and SDL calls"},
        {"start-up", "startup program: +" + n + " ms from exec to the first presented frame \\(median of 1 runs\\): "
                     ".*shader compile and link " + n + ", .*first frame " + n},
        {"scaling 10k", "scaling N=10000 +" + n + " +" + n + " +" + n + ".* [0-9]+ frames, (settled|stopped at the limit)"},
        {"scaling 50k", "scaling N=50000 +" + n + " +" + n + " +" + n + ".* [0-9]+ frames, (settled|stopped at the limit)"},
        {"trace", "trace per frame: [0-9]+ frames after the first, GL calls per frame:( [0-9]+)+; "
                  "read-back/map/finish/error calls: [0-9]+"},
        // The yardstick's frame must stay the program's: a change of the
        // program's passes that the yardstick does not follow shows here.
        {"same calls", "yardstick's GL calls: the program's, in the same order \\([0-9]+ per frame\\)"},
        {"render template", "render " + programName() + ": *" + frameLine},
        {"render straightforward", "render straightforward: *" + frameLine},
        {"render floor", "render floor: *" + frameLine},
        {"render turns", turns + "([0-9]+ \\((settled|stopped at the limit)\\)(, )?){3} "},
        {"straightforward ratio", "fps ratio " + programName() + "/straightforward: " + ratio},
        {"floor ratio", "fps ratio " + programName() + "/floor: " + ratio},
        {"straightforward cpu ratio", "cpu ratio " + programName() + "/straightforward: " + ratio},
        {"floor cpu ratio", "cpu ratio " + programName() + "/floor: " + ratio},
        {"load", "load average " + n + " " + n + " " + n + " \\(1, 5, 15 min\\) at the end"},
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
    // Every program's yardstick makes that program's frame, not only the
    // first one's: the attractor's once left out the frame clock's uniforms.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("yardstick's GL calls: the program's, in the same order"), count("\n#### ")) << out;
    // The figures must be positive where a working run makes them so.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("program frame time: +median " + n)));
    EXPECT_GT(std::stod(m[1]), 0.0) << m[0];
    ASSERT_TRUE(std::regex_search(out, m, std::regex("fps ratio program/yardstick: " + n)));
    EXPECT_GT(std::stod(m[1]), 0.0) << m[0];
    // The cores the benchmark may use are this process's (it inherits the
    // affinity), not the host's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    ASSERT_TRUE(std::regex_search(out, m, std::regex("machine: ([0-9]+) ")));
    EXPECT_EQ(std::stoi(m[1]), CPU_COUNT(&allowed)) << m[0];
}

}  // namespace
