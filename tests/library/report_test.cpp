// The context report against the live driver and SDL, and the word splitting
// it uses for the extension string.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <set>

#include "capture.h"
#include "testsupport.h"
#include "utils.h"

namespace {

// GL returns a null pointer for a name it rejects. Building a std::string from null is undefined,
// so the placeholder "<null>" takes its place and shows up in the compared lines.
std::string glString(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "<null>";
}

// Words between runs of the six C white-space characters, scanned by hand.
std::vector<std::string> scanWords(const std::string& text) {
    // These are the characters isspace() accepts in the "C" locale, listed so that the expected
    // words depend neither on the locale nor on the splitter under test.
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
    std::vector<std::string> words;
    size_t i = 0;
    // Each pass skips one run of blanks and takes one word. For " A B " the first pass yields "A"
    // (start 1, i 2), the second "B" (start 3, i 4), and the third moves i to 5 and finds no word.
    while (i < text.size()) {
        while (i < text.size() && blank(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !blank(text[i])) ++i;
        // After trailing blanks i equals start, and without this check an empty word would be
        // added at the end.
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

// Google Test's ASSERT macros need a void function, so a failed query is recorded with EXPECT and
// the function still returns. The unlikely start value then stands out in the expected line.
int attribute(SDL_GLattr name) {
    int value = -12345;
    EXPECT_EQ(SDL_GL_GetAttribute(name, &value), 0) << "SDL_GL_GetAttribute(" << name << "): " << SDL_GetError();
    return value;
}

// Lines as the report prints them, each without its line end; the text's
// final line end gives no extra entry.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Empty lines are kept. "a\n\nb\n" gives "a", "" and "b", and then start equals the size and
    // the loop ends.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        // A last line without a line end still counts as a line.
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Each test prints a fresh report and works on it both as one text and as lines.
class ContextReport : public ::testing::Test {
protected:
    void SetUp() override {
        // The context must exist first, because the report is compared with what GL and SDL say
        // about the current context.
        ensureGLContext();
        report = captureStdout([] { dumpGLInfo(); });
        lines = linesOf(report);
    }
    std::string report;
    std::vector<std::string> lines;
};

// The whole report, line by line, against what the driver and SDL say when
// asked directly: the layout of the 24-line worked example with as many
// extension lines as the driver has names.
TEST_F(ContextReport, EveryLineMatchesTheLiveContext) {
    // A context that does not offer the single extension string makes glString return "<null>",
    // which scans as one word. The check for more than 10 names then stops the test here with a
    // clear message.
    const std::vector<std::string> extensions = scanWords(glString(GL_EXTENSIONS));
    ASSERT_GT(extensions.size(), 10u) << "the driver's extension string: " << glString(GL_EXTENSIONS);
    const int red = attribute(SDL_GL_RED_SIZE), green = attribute(SDL_GL_GREEN_SIZE),
              blue = attribute(SDL_GL_BLUE_SIZE), depth = attribute(SDL_GL_DEPTH_SIZE),
              doubleBuffered = attribute(SDL_GL_DOUBLEBUFFER), samples = attribute(SDL_GL_MULTISAMPLESAMPLES);

    std::vector<std::string> expected = {
        "OpenGL-vendor:",
        "\t" + glString(GL_VENDOR),
        "",
        "OpenGL-renderer:",
        "\t" + glString(GL_RENDERER),
        "",
        "OpenGL-version:",
        "\t" + glString(GL_VERSION),
        "",
        "OpenGL-shading-language:",
        "\t" + glString(GL_SHADING_LANGUAGE_VERSION),
        "",
        "OpenGL-extensions:",
    };
    for (const std::string& name : extensions) expected.push_back("\t" + name);
    // The last empty entry stands for the empty line that ends the report. linesOf drops just the
    // final line end, so "\n\n" at the end still yields one "".
    const std::vector<std::string> tail = {
        "",
        "created OpenGL-context:",
        "\t" + std::to_string(red) + " bit red-channel",
        "\t" + std::to_string(green) + " bit green-channel",
        "\t" + std::to_string(blue) + " bit blue-channel",
        "\t" + std::to_string(depth) + " bit z-buffer",
        "\t" + std::to_string(samples) + " msaa-samples",
        std::string("\t") + (doubleBuffered != 0 ? "is double-buffered" : "not double-buffered"),
        "",
    };
    expected.insert(expected.end(), tail.begin(), tail.end());
    // 13 lines up to the extensions heading plus 9 in the tail make 22. Whoever adds a line to
    // either list must change this number too.
    ASSERT_EQ(expected.size(), 22 + extensions.size());

    // The loop runs to the longer of the two lists, so a report that is too short or too long
    // shows "<no line>" on one side.
    for (size_t i = 0; i < std::max(expected.size(), lines.size()); ++i) {
        const std::string want = i < expected.size() ? visible(expected[i]) : "<no line>";
        const std::string got = i < lines.size() ? visible(lines[i]) : "<no line>";
        if (want != got) {
            ADD_FAILURE() << "line " << i + 1 << ": expected " << want << ", printed " << got;
            break;  // later lines are shifted; one message says enough
        }
    }
    EXPECT_EQ(lines.size(), expected.size());
    // On an empty report size() - 2 would wrap round to a huge position and substr would throw, so
    // this has to stop the test first.
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.substr(report.size() - 2), "\n\n") << "the report must end with an empty line";
}

// The extension lines hold the same names as the driver lists one by one.
TEST_F(ContextReport, ExtensionLinesAreTheDriversNames) {
    const auto begin = std::find(lines.begin(), lines.end(), "OpenGL-extensions:");
    // Stepping past end() in the loop below would be undefined, so a missing heading must stop the
    // test here.
    ASSERT_NE(begin, lines.end()) << report;
    // A multiset keeps repeated names, so a name printed twice but listed once is noticed, and it
    // has the sorted order that set_difference needs.
    std::multiset<std::string> printed;
    for (auto line = begin + 1; line != lines.end() && !line->empty(); ++line) {
        // rfind with position 0 can match at the very start alone, so this is a "starts with"
        // test.
        ASSERT_EQ(line->rfind('\t', 0), 0u) << "extension line without its tab: " << visible(*line);
        const std::string name = line->substr(1);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find_first_of(" \t\r\v\f"), std::string::npos) << "not one name: " << visible(name);
        printed.insert(name);
    }
    GLint count = 0;
    // The indexed query does not go through the extension string or scanWords, so it checks the
    // report by a second route.
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    ASSERT_GT(count, 0);
    std::multiset<std::string> listed;
    for (GLint i = 0; i < count; ++i)
        listed.insert(reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))));
    EXPECT_EQ(printed.size(), listed.size());
    std::vector<std::string> missing, extra;
    std::set_difference(listed.begin(), listed.end(), printed.begin(), printed.end(), std::back_inserter(missing));
    std::set_difference(printed.begin(), printed.end(), listed.begin(), listed.end(), std::back_inserter(extra));
    // The streamed part is evaluated only when the expectation fails, so front() is not called on
    // an empty vector.
    EXPECT_TRUE(missing.empty()) << missing.size() << " names not printed, first " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " names printed the driver does not list, first " << extra.front();
}

// ---------------------------------------------------------------------------

struct SplitCase {
    // Also becomes the test's name, so two cases must still differ after their punctuation is
    // replaced by underscores.
    const char* name;
    const char* text;
    std::vector<std::string> words;
};

// Google Test finds this by argument-dependent lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitWords : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWords, WordsInOrder) {
    const SplitCase& c = GetParam();
    const std::vector<std::string> words = splitWords(c.text);
    // The joined texts serve the failure message. The verdict comes from comparing the vectors,
    // which also sees where one word ends and the next begins.
    std::string got, want;
    for (const std::string& w : words) got += visible(w) + " ";
    for (const std::string& w : c.words) want += visible(w) + " ";
    EXPECT_EQ(words, c.words) << c.name << ": text " << (c.text ? visible(c.text) : "null") << "\nexpected " << want
                              << "\ngot      " << got;
}

// Every white-space character has a case of its own or a share in one, so a splitter that misses
// one of them fails under a telling name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitWords,
    ::testing::Values(
        SplitCase{"null", nullptr, {}},
        SplitCase{"empty", "", {}},
        SplitCase{"only white space", " \t\n\v\f\r  ", {}},
        SplitCase{"single name", "GL_ARB_multitexture", {"GL_ARB_multitexture"}},
        SplitCase{"two names, one blank", "GL_A GL_B", {"GL_A", "GL_B"}},
        SplitCase{"leading, trailing and repeated blanks", "   GL_A    GL_B  ", {"GL_A", "GL_B"}},
        SplitCase{"tabs", "\tGL_A\t\tGL_B\t", {"GL_A", "GL_B"}},
        SplitCase{"line end inside", "GL_A\nGL_B", {"GL_A", "GL_B"}},
        SplitCase{"carriage return inside", "GL_A\rGL_B", {"GL_A", "GL_B"}},
        SplitCase{"vertical tab inside", "GL_A\vGL_B", {"GL_A", "GL_B"}},
        SplitCase{"form feed inside", "GL_A\fGL_B", {"GL_A", "GL_B"}},
        SplitCase{"mixed run of white space", "GL_A \t\r\n\v\f GL_B", {"GL_A", "GL_B"}},
        SplitCase{"repeated name kept in place", "GL_A GL_B GL_A", {"GL_A", "GL_B", "GL_A"}},
        SplitCase{"punctuation stays in the word", "GL_A,GL_B 3.0", {"GL_A,GL_B", "3.0"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) {
        // Test names may hold letters, digits and underscores, so "two names, one blank" becomes
        // "two_names__one_blank". The cast is needed because isalnum is undefined for negative
        // char values.
        std::string name = info.param.name;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

}  // namespace
