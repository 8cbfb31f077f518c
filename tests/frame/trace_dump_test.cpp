// The dump reader on lines in apitrace's form, and the pattern matcher.
#include <gtest/gtest.h>

#include "trace_dump.h"

namespace {

// One dump line and the fields parseCall must produce from it; args lists name and value text in
// call order.
struct LineCase {
    const char* line;
    long number;
    const char* name;
    std::vector<std::pair<std::string, std::string>> args;
    const char* result;
    bool fake;
};

class DumpLine : public ::testing::TestWithParam<LineCase> {};

// The parse is asserted first because a failed one leaves the call at its defaults, which would
// make the field checks meaningless.
TEST_P(DumpLine, SplitsNameArgumentsResultAndFakeMark) {
    const LineCase& c = GetParam();
    TraceCall call;
    ASSERT_TRUE(parseCall(c.line, &call)) << c.line;
    EXPECT_EQ(call.number, c.number) << c.line;
    EXPECT_EQ(call.name, c.name) << c.line;
    EXPECT_EQ(call.args, c.args) << c.line;
    EXPECT_EQ(call.result, c.result) << c.line;
    EXPECT_EQ(call.fake, c.fake) << c.line;
}

// The cases cover an empty argument list, a negative result, commas inside a braced list of
// strings, a quoted value holding escaped quotes, brackets and its own " = ", the fake mark, and a
// struct whose fields also use " = ". Tests are named by index, since the lines themselves hold
// characters that gtest does not allow in a name.
INSTANTIATE_TEST_SUITE_P(
    Lines, DumpLine,
    ::testing::Values(
        LineCase{"2154 glEndTransformFeedback()", 2154, "glEndTransformFeedback", {}, "", false},
        LineCase{"2054 glGetUniformLocation(program = 3, name = \"uniform_feedback\") = -1", 2054,
                 "glGetUniformLocation", {{"program", "3"}, {"name", "\"uniform_feedback\""}}, "-1", false},
        LineCase{"2038 glTransformFeedbackVaryings(program = 3, count = 2, varyings = {\"a, b\", \"c\"}, "
                 "bufferMode = GL_INTERLEAVED_ATTRIBS)",
                 2038, "glTransformFeedbackVaryings",
                 {{"program", "3"}, {"count", "2"}, {"varyings", "{\"a, b\", \"c\"}"},
                  {"bufferMode", "GL_INTERLEAVED_ATTRIBS"}},
                 "", false},
        LineCase{"7 glShaderSource(shader = 1, count = 1, string = &\"say \\\"x = (1, 2)\\\"\\n\", length = NULL)", 7,
                 "glShaderSource",
                 {{"shader", "1"}, {"count", "1"}, {"string", "&\"say \\\"x = (1, 2)\\\"\\n\""}, {"length", "NULL"}},
                 "", false},
        LineCase{"14 glViewport(x = 0, y = 0, width = 32, height = 32) // fake", 14, "glViewport",
                 {{"x", "0"}, {"y", "0"}, {"width", "32"}, {"height", "32"}}, "", true},
        LineCase{"12 glXCreateContext(dpy = 0x5, vis = &{visual = 0x6, depth = 24}, direct = True) = 0x7", 12,
                 "glXCreateContext", {{"dpy", "0x5"}, {"vis", "&{visual = 0x6, depth = 24}"}, {"direct", "True"}},
                 "0x7", false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return "line" + std::to_string(info.index); });

TEST(DumpLine, CommentsAndBlankLinesAreNoCalls) {
    const std::vector<TraceCall> calls =
        parseDump("// process.name = \"x\"\n\n3 glFlush()\n4 glClear(mask = GL_COLOR_BUFFER_BIT)\n");
    // Asserted rather than expected, because the lines below index into the vector.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "glFlush");
    EXPECT_EQ(calls[1].arg("mask"), "GL_COLOR_BUFFER_BIT");
}

TEST(DumpString, EscapesAreUndone) {
    // The value ends in an escaped backslash followed by the closing quote, so the final pair must
    // become one backslash without swallowing the quote.
    EXPECT_EQ(stringValue("\"a\\nb\\t\\\"c\\\\\""), "a\nb\t\"c\\");
    // Backticks and apostrophes are not escapes and pass through unchanged.
    EXPECT_EQ(stringValue("\"error: `main'\\n\""), "error: `main'\n");
}

// One map is shared by the matches in order: the first binds A to "7", and the later ones are held
// to it.
TEST(Pattern, BindsVariablesAndHoldsThemToTheirValue) {
    TraceCall gen, bind, other;
    ASSERT_TRUE(parseCall("1 glGenBuffers(n = 1, buffers = &7)", &gen));
    ASSERT_TRUE(parseCall("2 glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 7)", &bind));
    ASSERT_TRUE(parseCall("3 glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 8)", &other));
    Bindings names;
    EXPECT_EQ(matchCall("glGenBuffers(n = 1, buffers = &$A)", gen, names), "");
    EXPECT_EQ(names.at("A"), "7");
    EXPECT_EQ(matchCall("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $A)", bind, names), "");
    // The pattern equals the one that just matched; only the buffer differs, 8 against the bound
    // 7.
    EXPECT_NE(matchCall("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $A)", other, names), "");
    EXPECT_NE(matchCall("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)", bind, names), "");
    // The arguments would match here, so the call name alone must cause the mismatch.
    EXPECT_NE(matchCall("glBindBufferBase(target = GL_ARRAY_BUFFER, buffer = 7)", bind, names), "");
    // The same call that failed against $A passes with "*", which neither reads nor adds bindings.
    EXPECT_EQ(matchCall("glBindBuffer(target = *, buffer = *)", other, names), "");
    // A failed match binds nothing.
    Bindings fresh;
    // The target matches and binds t in the working copy before the buffer fails, 9 against 7, so
    // this shows that the copy is discarded.
    EXPECT_NE(matchCall("glBindBuffer(target = $t, buffer = 9)", bind, fresh), "");
    EXPECT_TRUE(fresh.empty());
}

// Positions count from 0 while trace numbers come from the dump, so the second call is reported as
// call 1, trace call 6. The actual text is shown without its number.
TEST(Pattern, SequenceReportsPositionExpectedAndActual) {
    const std::vector<TraceCall> calls = parseDump("5 glFlush()\n6 glFinish()\n");
    Bindings names;
    const std::string why = matchSequence({"glFlush()", "glFlush()"}, calls, names);
    EXPECT_NE(why.find("call 1 (trace call 6)"), std::string::npos) << why;
    EXPECT_NE(why.find("actual:   glFinish()"), std::string::npos) << why;
    // Both lengths are checked: extra calls after the last pattern are as much a mismatch as
    // patterns left without a call.
    EXPECT_NE(matchSequence({"glFlush()"}, calls, names), "") << "a call too many";
    EXPECT_NE(matchSequence({"glFlush()", "glFinish()", "glFlush()"}, calls, names), "") << "a call too few";
}

TEST(FloatText, SevenSignificantDigitsAsApitracePrints) {
    EXPECT_EQ(floatText(0.5f), "0.5");
    EXPECT_EQ(floatText(1280.0f), "1280");
    EXPECT_EQ(floatText(0.098f), "0.098");
    EXPECT_EQ(floatText(1234.567f), "1234.567");
    // The quotient has no exact float form, so this checks that rounding to seven digits hides the
    // error.
    EXPECT_EQ(floatText(1234567.0f / 100000.0f), "12.34567");
}

}  // namespace
