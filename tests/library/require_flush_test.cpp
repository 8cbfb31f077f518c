// The stop for a broken precondition (UTILS_REQUIRE) aborts the process; what
// the caller wrote to standard output just before must still arrive, whether
// standard output is a file or a pipe (both fully buffered by the C library).
#include <gtest/gtest.h>
#include <signal.h>

#include "testsupport.h"

namespace {

enum class Output { file, pipe };

struct FlushCase {
    const char* name;
    const char* how;       // the helper's argument
    Output output;
    const char* expected;  // the whole of its standard output
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class RequireStop : public ::testing::TestWithParam<FlushCase> {};

TEST_P(RequireStop, KeepsWhatWasWrittenBefore) {
    const FlushCase& c = GetParam();
    std::string out;
    if (c.output == Output::file) {
        Child child = spawn({TF_REQUIRE_STOP_PATH, c.how});
        ASSERT_TRUE(waitFor(child, 60)) << c.name << ": still running";
        EXPECT_EQ(child.status, 128 + SIGABRT) << c.name << ": expected the stop (SIGABRT)";
        const std::string err = readFile(child.errPath);
        EXPECT_NE(err.find("Assertion `out' failed."), std::string::npos) << c.name << ": stderr:\n" << err;
        out = readFile(child.outPath);
    } else {
        // The shell's status is cat's; the helper's own is seen above.
        shell(std::string("'") + TF_REQUIRE_STOP_PATH + "' " + c.how + " 2>/dev/null | cat", &out);
    }
    EXPECT_EQ(out, c.expected) << c.name << ": standard output";
}

INSTANTIATE_TEST_SUITE_P(
    Library, RequireStop,
    ::testing::Values(FlushCase{"printf_to_file", "printf", Output::file, "written with printf\n"},
                      FlushCase{"printf_to_pipe", "printf", Output::pipe, "written with printf\n"},
                      FlushCase{"no_line_end_to_file", "no_line_end", Output::file, "a line without its end"},
                      FlushCase{"cout_to_file", "cout", Output::file, "written to std::cout\n"},
                      FlushCase{"cout_unsynced_to_file", "cout_unsynced", Output::file,
                                "written to std::cout, unsynced\n"},
                      FlushCase{"cout_unsynced_to_pipe", "cout_unsynced", Output::pipe,
                                "written to std::cout, unsynced\n"}),
    [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

}  // namespace
