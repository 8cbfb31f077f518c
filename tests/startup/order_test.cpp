// Start-up and shut-down order of the real program, from the probe's call
// log (TF_CALLLOG): SDL, SDL_image and GLEW calls and the GL calls that delete
// buffers and programs, in the order they happen, for a normal run ended by
// a close request after a known number of frames, every difference reported.
// The start-up failure paths are startup_test.cpp's table.
#include <gtest/gtest.h>

#include "calllog.h"

namespace {

class NormalRun : public ::testing::TestWithParam<int> {};

TEST_P(NormalRun, StartsAndShutsDownInTheDescribedOrder) {
    const int frames = GetParam();
    ProgramRun run(appRun(true, {{"TF_CALLLOG_ACTION", "close"}, {"TF_CALLLOG_AFTER", std::to_string(frames)}}));
    ASSERT_EQ(run.waitForEnd(60), 0) << run.describe();
    const std::vector<std::string> log = run.callLines();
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

// The comparison's report on hand-written call lists: every difference, and
// the calls after a missing or an extra one still compared in step.
struct DifferenceCase {
    const char* name;
    std::vector<std::string> expected, actual;
    std::string report;
};

void PrintTo(const DifferenceCase& c, std::ostream* os) { *os << c.name; }

class CallLists : public ::testing::TestWithParam<DifferenceCase> {};

TEST_P(CallLists, ReportEveryDifference) {
    const DifferenceCase& c = GetParam();
    EXPECT_EQ(callDifferences(c.expected, c.actual), c.report)
        << "expected:\n" << numbered(c.expected) << "actual:\n" << numbered(c.actual);
}

INSTANTIATE_TEST_SUITE_P(
    Order, CallLists,
    ::testing::Values(
        DifferenceCase{"equal", {"a", "b"}, {"a", "b"}, ""},
        DifferenceCase{"one_missing", {"a", "b", "c", "d"}, {"a", "c", "d"},
                       "  expected call 2 missing before actual call 2: b\n"},
        DifferenceCase{"one_extra", {"a", "b"}, {"a", "x", "b"}, "  call 2: x not expected here\n"},
        DifferenceCase{"two_replaced", {"a", "b", "c", "d"}, {"a", "x", "c", "y"},
                       "  call 2: x not expected here\n"
                       "  expected call 2 missing before actual call 3: b\n"
                       "  call 4: y not expected here\n"
                       "  expected call 4 missing before actual call 5: d\n"},
        DifferenceCase{"all_missing", {"a", "b"}, {},
                       "  expected call 1 missing before actual call 1: a\n"
                       "  expected call 2 missing before actual call 1: b\n"}),
    [](const ::testing::TestParamInfo<DifferenceCase>& info) { return std::string(info.param.name); });

}  // namespace
