// The apitrace dump reader on lines in the form apitrace prints them.
#include <gtest/gtest.h>

#include "tracedump.h"

namespace {

// The dump mixes the hard cases: a "//" header and a blank line to skip, a shader text over five
// lines with brackets and a comma inside quotes, nested braces, an output pointer and trailing
// comments.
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
    const std::vector<TraceCall> calls = parseTraceDump(dump);
    // ASSERT ends the test on a wrong count, before the indexing below could run past the vector.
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
    // The line breaks must survive, and "f(a, b);" must not be split, since its comma lies inside
    // the quotes.
    EXPECT_EQ(calls[2].arg("string"), "&\"#version 300 es\nvoid main() {\n    f(a, b);\n}\n\"");
    EXPECT_EQ(calls[2].arg("length"), "NULL");

    EXPECT_EQ(calls[3].arg("data"), "blob(1600000)");
    EXPECT_EQ(traceInt(calls[3].arg("size")), 1600000);
    EXPECT_EQ(traceInt(calls[4].arg("buffers")), 7);

    // The first comma is protected by the braces, the second by the quotes as well.
    EXPECT_EQ(calls[5].arg("varyings"), "{\"a_out\", \"b, out\"}");
    EXPECT_EQ(calls[5].arg("bufferMode"), "GL_INTERLEAVED_ATTRIBS");

    EXPECT_EQ(calls[6].arg("name"), "\"resolution\"");
    EXPECT_EQ(traceInt(calls[6].result), -1);

    EXPECT_EQ(calls[7].comment, "incomplete");
    EXPECT_EQ(calls[7].arg("drawable"), "10485766");
    // This pointer needs more than 32 bits, so the check relies on a 64-bit long.
    EXPECT_EQ(traceInt(calls[7].arg("dpy")), 0x5634083f0e60);
    EXPECT_FALSE(calls[7].has("window"));
    EXPECT_EQ(callsNamed(calls, "glBufferData").size(), 1u);
}

// An enum name such as GL_FALSE has no digits to read, so it cannot be told from a real zero.
TEST(TraceDump, IntegersInTheirDumpForms) {
    const struct {
        const char* text;
        long value;
    } cases[] = {{"3", 3}, {"0x10", 16}, {"&7", 7}, {"NULL", 0}, {"-1", -1}, {"GL_FALSE", 0}};
    for (const auto& c : cases) EXPECT_EQ(traceInt(c.text), c.value) << "input: " << c.text;
}

// The second call's string stays open to the end of the input, so the call is still pending when
// the lines run out; the finished call before it is kept.
TEST(TraceDump, AnUnclosedLastCallIsDropped) {
    const std::vector<TraceCall> calls = parseTraceDump("1 glFlush()\n2 glShaderSource(string = \"unterminated\n");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, "glFlush");
}

}  // namespace
