// The shared apitrace dump reader (tests/support/tracedump.h) on text in the
// forms apitrace prints, both multi-line and one call per line, and its
// pattern matcher.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tracedump.h"

namespace {


// Eight calls are mixed with a process line, a blank line and a shader text over several lines.
// The count of 8 shows that the first two yield nothing and that the shader lines stay inside call
// 2041.
TEST(TraceDump, ReadsCallsArgumentsResultsAndComments) {
    const std::string dump =
        "// process.name = \"/work/main/build/transform-feedback\"\n"
        "14 glViewport(x = 0, y = 0, width = 32, height = 32) // fake\n"
        "2040 glCreateProgram() = 3\n"
        "2041 glShaderSource(shader = 4, count = 1, string = &\"#version 300 es\n"
        "void main() {\n"
        "    f(a, b);\n"
        "}\n"
        "\", length = NULL)\n"
        "\n"
        "2046 glBufferData(target = GL_ARRAY_BUFFER, size = 1600000, data = blob(1600000), usage = GL_DYNAMIC_COPY)\n"
        "2047 glGenBuffers(n = 1, buffers = &7)\n"
        "2048 glTransformFeedbackVaryings(program = 3, count = 2, varyings = {\"a_out\", \"b, out\"}, bufferMode = "
        "GL_INTERLEAVED_ATTRIBS)\n"
        "2049 glGetUniformLocation(program = 6, name = \"resolution\") = -1\n"
        "2175 glXSwapBuffers(dpy = 0x5634083f0e60, drawable = 10485766) // incomplete\n";
    const std::vector<TraceCall> calls = parseDump(dump);
    ASSERT_EQ(calls.size(), 8u);

    EXPECT_EQ(calls[0].name, "glViewport");
    EXPECT_EQ(calls[0].number, 14);
    EXPECT_EQ(calls[0].arg("width"), "32");
    EXPECT_EQ(calls[0].comment, "fake");

    EXPECT_EQ(calls[1].name, "glCreateProgram");
    EXPECT_TRUE(calls[1].args.empty());
    EXPECT_EQ(calls[1].result, "3");

    EXPECT_EQ(calls[2].name, "glShaderSource");
    EXPECT_EQ(calls[2].args.size(), 4u);
    // The value stays as dumped: the '&', the quotes and the real line breaks are all kept, and
    // the comma in f(a, b) does not split it.
    EXPECT_EQ(calls[2].arg("string"), "&\"#version 300 es\nvoid main() {\n    f(a, b);\n}\n\"");
    EXPECT_EQ(calls[2].arg("length"), "NULL");

    EXPECT_EQ(calls[3].arg("data"), "blob(1600000)");
    EXPECT_EQ(traceInt(calls[3].arg("size")), 1600000);
    EXPECT_EQ(traceInt(calls[4].arg("buffers")), 7);

    // Two commas must not split here: one between the array items, protected by the braces, and
    // one inside the string "b, out".
    EXPECT_EQ(calls[5].arg("varyings"), "{\"a_out\", \"b, out\"}");
    EXPECT_EQ(calls[5].arg("bufferMode"), "GL_INTERLEAVED_ATTRIBS");

    EXPECT_EQ(calls[6].arg("name"), "\"resolution\"");
    EXPECT_EQ(traceInt(calls[6].result), -1);

    EXPECT_EQ(calls[7].comment, "incomplete");
    EXPECT_EQ(calls[7].arg("drawable"), "10485766");
    // The pointer needs more than 32 bits, so this comparison relies on a 64-bit long.
    EXPECT_EQ(traceInt(calls[7].arg("dpy")), 0x5634083f0e60);
    EXPECT_FALSE(calls[7].has("window"));
    // has() answers for an absent argument, whereas arg() throws, so a mistyped name in a test
    // cannot pass as an empty value.
    EXPECT_THROW(calls[7].arg("window"), std::runtime_error);
    EXPECT_EQ(callsNamed(calls, "glBufferData").size(), 1u);
}

// GL_FALSE gives 0 only because strtol finds no digits in it; GL_TRUE would read as 0 too, so enum
// names have to be compared as text.
TEST(TraceDump, IntegersInTheirDumpForms) {
    const struct {
        const char* text;
        long value;
    } cases[] = {{"3", 3}, {"0x10", 16}, {"&7", 7}, {"NULL", 0}, {"-1", -1}, {"GL_FALSE", 0}};
    for (const auto& c : cases) EXPECT_EQ(traceInt(c.text), c.value) << "input: " << c.text;
}

// The open quote hides whatever follows, so call 2 never finds its closing bracket and is still
// pending when the text ends. The finished call before it is kept.
TEST(TraceDump, AnUnclosedLastCallIsDropped) {
    const std::vector<TraceCall> calls = parseDump("1 glFlush()\n2 glShaderSource(string = \"unterminated\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "glFlush");
}


// One line of input and the fields parseCall must fill from it. A number of -1 means that the line
// has no call number.
struct LineCase {
    const char* line;
    long number;
    const char* name;
    std::vector<std::pair<std::string, std::string>> args;
    const char* result;
    const char* comment;
    const char* text;  // the call without its number and comment
};

// GoogleTest finds this by argument-dependent lookup and prints the line when a case fails,
// instead of the bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.line; }

class DumpLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(DumpLine, SplitsNameArgumentsResultAndFakeMark) {
    const LineCase& c = GetParam();
    TraceCall call;
    // An assertion, not an expectation: after a failed parse `call` holds only defaults, and the
    // checks below would add noise.
    ASSERT_TRUE(parseCall(c.line, &call)) << c.line;
    EXPECT_EQ(call.number, c.number) << c.line;
    EXPECT_EQ(call.name, c.name) << c.line;
    EXPECT_EQ(call.args, c.args) << c.line;
    EXPECT_EQ(call.result, c.result) << c.line;
    EXPECT_EQ(call.comment, c.comment) << c.line;
    EXPECT_EQ(call.text, c.text) << c.line;
}

// The lines cover an empty argument list, a negative result, commas inside strings and braces,
// escaped quotes around brackets, a comment, and a struct value with its own " = ". Tests are
// named by index, line0 onwards, because GoogleTest names may hold only letters, digits and
// underscores, which rules out the call text.
INSTANTIATE_TEST_SUITE_P(
    Lines, DumpLine,
    ::testing::Values(
        LineCase{"2154 glEndTransformFeedback()", 2154, "glEndTransformFeedback", {}, "", "",
                 "glEndTransformFeedback()"},
        LineCase{"2054 glGetUniformLocation(program = 3, name = \"uniform_feedback\") = -1", 2054,
                 "glGetUniformLocation", {{"program", "3"}, {"name", "\"uniform_feedback\""}}, "-1", "",
                 "glGetUniformLocation(program = 3, name = \"uniform_feedback\") = -1"},
        LineCase{"2038 glTransformFeedbackVaryings(program = 3, count = 2, varyings = {\"a, b\", \"c\"}, "
                 "bufferMode = GL_INTERLEAVED_ATTRIBS)",
                 2038, "glTransformFeedbackVaryings",
                 {{"program", "3"}, {"count", "2"}, {"varyings", "{\"a, b\", \"c\"}"},
                  {"bufferMode", "GL_INTERLEAVED_ATTRIBS"}},
                 "", "",
                 "glTransformFeedbackVaryings(program = 3, count = 2, varyings = {\"a, b\", \"c\"}, "
                 "bufferMode = GL_INTERLEAVED_ATTRIBS)"},
        LineCase{"7 glShaderSource(shader = 1, count = 1, string = &\"say \\\"x = (1, 2)\\\"\\n\", length = NULL)", 7,
                 "glShaderSource",
                 {{"shader", "1"}, {"count", "1"}, {"string", "&\"say \\\"x = (1, 2)\\\"\\n\""}, {"length", "NULL"}},
                 "", "", "glShaderSource(shader = 1, count = 1, string = &\"say \\\"x = (1, 2)\\\"\\n\", length = NULL)"},
        LineCase{"14 glViewport(x = 0, y = 0, width = 32, height = 32) // fake", 14, "glViewport",
                 {{"x", "0"}, {"y", "0"}, {"width", "32"}, {"height", "32"}}, "", "fake",
                 "glViewport(x = 0, y = 0, width = 32, height = 32)"},
        LineCase{"12 glXCreateContext(dpy = 0x5, vis = &{visual = 0x6, depth = 24}, direct = True) = 0x7", 12,
                 "glXCreateContext", {{"dpy", "0x5"}, {"vis", "&{visual = 0x6, depth = 24}"}, {"direct", "True"}},
                 "0x7", "", "glXCreateContext(dpy = 0x5, vis = &{visual = 0x6, depth = 24}, direct = True) = 0x7"},
        // A pattern: no call number; a result and a comment together.
        LineCase{"glGetString(name = GL_VERSION) = \"4.5 (Compat) // x\" // incomplete", -1, "glGetString",
                 {{"name", "GL_VERSION"}}, "\"4.5 (Compat) // x\"", "incomplete",
                 "glGetString(name = GL_VERSION) = \"4.5 (Compat) // x\""}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return "line" + std::to_string(info.index); });

// The process line and the blank line come while no call is open, so they are skipped and do not
// become part of call 3.
TEST(DumpLine, CommentsAndBlankLinesAreNoCalls) {
    const std::vector<TraceCall> calls =
        parseDump("// process.name = \"x\"\n\n3 glFlush()\n4 glClear(mask = GL_COLOR_BUFFER_BIT)\n");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "glFlush");
    EXPECT_EQ(calls[1].arg("mask"), "GL_COLOR_BUFFER_BIT");
}

// The texts fail at different steps: the first four have no opening bracket, "gl Flush" has a
// space in its name, "junk" is left over after the closing bracket, and in the last one the open
// quote swallows the bracket.
TEST(DumpLine, TextsThatAreNoCalls) {
    const char* const texts[] = {
        "",
        "// process.name = \"x\"",
        "3 frames",
        "3 glFlush",
        "3 gl Flush()",
        "3 glFlush() junk",
        "3 glShaderSource(string = \"unclosed)",
    };
    for (const char* text : texts) {
        TraceCall call;
        EXPECT_FALSE(parseCall(text, &call)) << "input: " << text << "\nread as: " << call.summary();
    }
}

// The literals are escaped twice, once for C++ and once for the dump: the first value contains a
// backslash and an n, not a line break. It ends in an escaped backslash right before the closing
// quote, so the pair has to be read as one character.
TEST(DumpString, EscapesAreUndone) {
    EXPECT_EQ(stringValue("\"a\\nb\\t\\\"c\\\\\""), "a\nb\t\"c\\");
    EXPECT_EQ(stringValue("\"error: `main'\\n\""), "error: `main'\n");
}

// `names` is shared by the checks, so their order matters: the first binds A to 7, and the later
// ones hold buffer to that value. 7 matches, 8 does not.
TEST(Pattern, BindsVariablesAndHoldsThemToTheirValue) {
    TraceCall gen, bind, other;
    ASSERT_TRUE(parseCall("1 glGenBuffers(n = 1, buffers = &7)", &gen));
    ASSERT_TRUE(parseCall("2 glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 7)", &bind));
    ASSERT_TRUE(parseCall("3 glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 8)", &other));
    Bindings names;
    EXPECT_EQ(matchCall("glGenBuffers(n = 1, buffers = &$A)", gen, names), "");
    EXPECT_EQ(names.at("A"), "7");
    EXPECT_EQ(matchCall("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $A)", bind, names), "");
    EXPECT_NE(matchCall("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = $A)", other, names), "");
    EXPECT_NE(matchCall("glBindBuffer(target = GL_ARRAY_BUFFER, buffer = 0)", bind, names), "");
    // The arguments agree here; the call name alone makes the mismatch.
    EXPECT_NE(matchCall("glBindBufferBase(target = GL_ARRAY_BUFFER, buffer = 7)", bind, names), "");
    EXPECT_EQ(matchCall("glBindBuffer(target = *, buffer = *)", other, names), "");
    // A failed match binds nothing.
    Bindings fresh;
    // $t comes before the failing buffer argument, so it is already bound in the trial copy when
    // the match fails; `fresh` must not show it.
    EXPECT_NE(matchCall("glBindBuffer(target = $t, buffer = 9)", bind, fresh), "");
    EXPECT_TRUE(fresh.empty());
}

// The first patterns align at call 0. The second glFlush() and glFinish() are then left over on
// both sides and are reported together as one wrong call at position 1, which is trace call 6.
TEST(Pattern, SequenceReportsPositionExpectedAndActual) {
    const std::vector<TraceCall> calls = parseDump("5 glFlush()\n6 glFinish()\n");
    Bindings names;
    const std::string why = matchSequence({"glFlush()", "glFlush()"}, calls, names);
    EXPECT_NE(why.find("call 1 (trace call 6)"), std::string::npos) << why;
    EXPECT_NE(why.find("actual:   glFinish()"), std::string::npos) << why;
    // These patterns have no variables, so `names` stays empty and can be used again.
    EXPECT_NE(matchSequence({"glFlush()"}, calls, names), "") << "a call too many";
    EXPECT_NE(matchSequence({"glFlush()", "glFinish()", "glFlush()"}, calls, names), "") << "a call too few";
}

// Every difference, aligned: a missing or an extra call is reported as that,
// and the calls after it are still matched in step.
struct SequenceCase {
    // Also the suffix of the test name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<std::string> patterns;
    // Compared as a whole, so wording, line breaks and the order of the entries all count.
    std::string report;
};
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

class Sequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(Sequence, ReportsEveryMissingExtraAndWrongCall) {
    const SequenceCase& c = GetParam();
    // The trace numbers start at 5, so that a position cannot be mistaken for one: position 2 is
    // trace call 7.
    const std::vector<TraceCall> calls = parseDump("5 glFlush()\n6 glFinish()\n7 glFlush()\n8 glFinish()\n");
    Bindings names;
    EXPECT_EQ(matchSequence(c.patterns, calls, names), c.report) << c.name;
}

// In extra_and_missing, pattern 0 aligns with call 0, pattern 1 with call 2 and pattern 4 with
// call 3. Call 1 lies before the second pair and patterns 2 and 3 after it, so they are not joined
// into a wrong call. In one_wrong, pattern 2 and call 2 lie between the same two pairs and are
// joined. In surplus_at_the_end the earliest equal calls are taken, which leaves calls 2 and 3
// over.
INSTANTIATE_TEST_SUITE_P(
    Patterns, Sequence,
    ::testing::Values(
        SequenceCase{"equal", {"glFlush()", "glFinish()", "glFlush()", "glFinish()"}, ""},
        SequenceCase{"one_missing_in_the_middle",
                     {"glFlush()", "glFinish()", "glClear(mask = GL_COLOR_BUFFER_BIT)", "glFlush()", "glFinish()"},
                     "pattern 2: expected glClear(mask = GL_COLOR_BUFFER_BIT), missing before call 2 (trace call 7)"},
        SequenceCase{"one_extra_in_the_middle", {"glFlush()", "glFlush()", "glFinish()"},
                     "call 1 (trace call 6): not expected here: glFinish()"},
        SequenceCase{"one_wrong", {"glFlush()", "glFinish()", "glClear(mask = GL_COLOR_BUFFER_BIT)", "glFinish()"},
                     "call 2 (trace call 7): expected glClear, got glFlush\n"
                     "  expected: glClear(mask = GL_COLOR_BUFFER_BIT)\n"
                     "  actual:   glFlush()"},
        SequenceCase{"calls_end_early", {"glFlush()", "glFinish()", "glFlush()", "glFinish()", "glFlush()"},
                     "pattern 4: expected glFlush(), but the calls end here"},
        SequenceCase{"surplus_at_the_end", {"glFlush()", "glFinish()"},
                     "call 2 (trace call 7): expected no more calls, got glFlush()\n"
                     "call 3 (trace call 8): expected no more calls, got glFinish()"},
        SequenceCase{"extra_and_missing",
                     {"glFlush()", "glFlush()", "glFlush()", "glFlush()", "glFinish()"},
                     "call 1 (trace call 6): not expected here: glFinish()\n"
                     "pattern 2: expected glFlush(), missing before call 3 (trace call 8)\n"
                     "pattern 3: expected glFlush(), missing before call 3 (trace call 8)"}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

// 0.098f is held only approximately; the difference lies beyond the seventh digit, so the short
// form comes out. The last value has exactly seven digits, which a precision of six would cut to
// 12.3457.
TEST(FloatText, SevenSignificantDigitsAsApitracePrints) {
    EXPECT_EQ(floatText(0.5f), "0.5");
    EXPECT_EQ(floatText(1280.0f), "1280");
    EXPECT_EQ(floatText(0.098f), "0.098");
    EXPECT_EQ(floatText(1234.567f), "1234.567");
    EXPECT_EQ(floatText(1234567.0f / 100000.0f), "12.34567");
}

}  // namespace
