/*
 * Builds the run options and expected call lists for tests of the program, and reads back what a
 * run printed or logged. The context report is checked line by line by a cursor that stops at the
 * first deviation. The log readers work on plain text lines and recognise a call by the beginning
 * of its line, so they depend on the exact spelling of the log. A typical order check filters a
 * log with orderedCalls, builds its expectation from startUpToWindow and hands both to
 * expectSameCalls. Nothing is kept between calls.
 */
#include "calllog.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "effect.h"

RunOptions appRun(bool calls, const std::map<std::string, std::string>& env) {
    RunOptions options;
    options.records = "";
    options.state = false;
    options.calls = calls;
    options.env = env;
    options.tag = "app";
    return options;
}

// Accepts decimal digits alone: "24" passes, while "", "-1" and "2.5" fail.
static bool isNumber(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The cursor i is captured by reference in where(), so a message describes the line the cursor
// stands on at that moment; advance it only after a check has passed. The reported number is i + 1
// counted from the start of lines, not from `from`.
std::string reportFormProblem(const std::vector<std::string>& lines, size_t from) {
    size_t i = from;
    auto where = [&](const std::string& what) {
        return "line " + std::to_string(i + 1) + ": expected " + what + ", got \"" +
               (i < lines.size() ? lines[i] : std::string("<end of output>")) + "\"";
    };
    // The size test makes a lone tab fail, and the bounds test lets callers ask about an index
    // past the end.
    auto tabbed = [&](size_t at) { return at < lines.size() && lines[at].size() > 1 && lines[at][0] == '\t'; };
    for (const char* heading :
         {"OpenGL-vendor:", "OpenGL-renderer:", "OpenGL-version:", "OpenGL-shading-language:"}) {
        if (i >= lines.size() || lines[i] != heading) return where(std::string("\"") + heading + "\"");
        ++i;
        if (!tabbed(i)) return where("a tab and a value");
        ++i;
        if (i >= lines.size() || !lines[i].empty()) return where("an empty line");
        ++i;
    }
    if (i >= lines.size() || lines[i] != "OpenGL-extensions:") return where("\"OpenGL-extensions:\"");
    ++i;
    // An empty line ends the list, so a report with no extension names passes. The search starts
    // at 1 to skip the leading tab; a later space or tab means two names share a line, which
    // fails.
    while (i < lines.size() && !lines[i].empty()) {
        if (!tabbed(i) || lines[i].find_first_of(" \t", 1) != std::string::npos)
            return where("a tab and one extension name");
        ++i;
    }
    if (i >= lines.size()) return where("an empty line");
    ++i;
    if (i >= lines.size() || lines[i] != "created OpenGL-context:") return where("\"created OpenGL-context:\"");
    ++i;
    for (const char* suffix :
         {" bit red-channel", " bit green-channel", " bit blue-channel", " bit z-buffer", " msaa-samples"}) {
        const std::string tail = suffix;
        // The order matters: the size test comes before the subtractions, which would wrap around
        // on a line shorter than the suffix. For "\t24 bit z-buffer" the line has 16 characters
        // and the suffix 13, so substr(1, 2) gives "24". A line with no digits before the suffix
        // fails the size test.
        const bool ok = tabbed(i) && lines[i].size() > tail.size() + 1 &&
                        lines[i].compare(lines[i].size() - tail.size(), tail.size(), tail) == 0 &&
                        isNumber(lines[i].substr(1, lines[i].size() - 1 - tail.size()));
        if (!ok) return where("a tab, a number and \"" + tail + "\"");
        ++i;
    }
    if (i >= lines.size() || (lines[i] != "\tis double-buffered" && lines[i] != "\tnot double-buffered"))
        return where("a tab and \"is double-buffered\" or \"not double-buffered\"");
    ++i;
    if (i >= lines.size() || !lines[i].empty()) return where("the final empty line");
    ++i;
    // Extra lines after the final empty one are an error too, and the message quotes the first of
    // them.
    if (i != lines.size()) return where("the end of the output");
    return "";
}

// The calls whose order is checked; the rest of the log (binds, uploads,
// program creation) only serves to name the objects.
bool ordered(const std::string& line) {
    // An entry ending in a space needs the full call name followed by an argument, so "SDL_Init "
    // does not match "SDL_InitSubSystem". Entries without the space match every line that begins
    // with them.
    static const char* const names[] = {
        "SDL_Init ",       "IMG_Init ",           "SDL_GL_SetAttribute ", "SDL_GL_SetSwapInterval ",
        "SDL_ClearError",  "SDL_CreateWindow ",   "SDL_GL_CreateContext ", "glewInit ",
        "SDL_GL_SwapWindow ", "action ",          "glDeleteBuffers ",     "glDeleteProgram ",
        "SDL_GL_DeleteContext", "SDL_DestroyWindow", "IMG_Quit",          "SDL_Quit",
    };
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const char* name : names)
        if (line.rfind(name, 0) == 0) return true;
    return false;
}

std::vector<std::string> orderedCalls(const std::vector<std::string>& log) {
    std::vector<std::string> calls;
    std::copy_if(log.begin(), log.end(), std::back_inserter(calls), ordered);
    return calls;
}

// Two uploads before the first swap and four after it give *uploads = 4 and a result of 2. An odd
// count is rounded down, 3 giving 1, so a caller that cares about half a reset must look at
// *uploads as well. The pointer must not be null.
int callLogResets(const std::vector<std::string>& log, int* uploads) {
    bool looping = false;
    *uploads = 0;
    for (const std::string& line : log) {
        if (line.rfind("SDL_GL_SwapWindow ", 0) == 0) looping = true;
        if (looping && line.rfind("glBufferData ", 0) == 0) ++*uploads;
    }
    return *uploads / 2;
}

// The count starts at the marker line itself, so that line is included when it also begins with
// prefix. A result of 0 means the marker was found but no line matched; without a marker,
// *markerAt becomes log.size().
int countAfter(const std::vector<std::string>& log, const std::string& marker, const std::string& prefix,
               size_t* markerAt) {
    const auto at = std::find_if(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(marker, 0) == 0; });
    if (markerAt != nullptr) *markerAt = at == log.end() ? log.size() : size_t(at - log.begin());
    if (at == log.end()) return -1;
    return static_cast<int>(
        std::count_if(at, log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Ids stay at -1 when the log does not show the object. Uploads carry no buffer id in the fields
// read here, so each is credited to the buffer bound last.
Names namesIn(const std::vector<std::string>& log) {
    Names names;
    long lastBound = -1;
    std::vector<long> programs;
    for (const std::string& line : log) {
        long id = 0;
        unsigned target = 0;
        char kind[8] = {};
        // Binding 0 stores 0 in lastBound, and the > 0 test below then ignores uploads until a
        // real buffer is bound again.
        if (std::sscanf(line.c_str(), "glBindBuffer 0x%x %ld", &target, &id) == 2 && target == 0x8892)
            lastBound = id;
        // The skipped %*s field is not counted by sscanf, hence 2 for a full match. %7s leaves
        // room for the terminator in kind[8]. The < 0 tests keep the first buffer of each kind, so
        // later uploads cannot replace it.
        if (std::sscanf(line.c_str(), "glBufferData 0x%x %*s %7s", &target, kind) == 2 && lastBound > 0) {
            if (std::string(kind) == "data" && names.initialSource < 0) names.initialSource = lastBound;
            if (std::string(kind) == "null" && names.initialTarget < 0) names.initialTarget = lastBound;
        }
        if (std::sscanf(line.c_str(), "glCreateProgram %ld", &id) == 1) programs.push_back(id);
        if (std::sscanf(line.c_str(), "glTransformFeedbackVaryings %ld", &id) == 1) names.feedback = id;
    }
    // This waits until the whole log is read, because a program's creation comes before the line
    // that marks it as the feedback one. With several other programs, the last created wins.
    for (long id : programs)
        if (id != names.feedback) names.render = id;
    return names;
}

// Attributes appear by their SDL_GLattr number (SDL_GL_RED_SIZE is 0).
static std::string attribute(SDL_GLattr attr, int value) {
    return "SDL_GL_SetAttribute " + std::to_string(static_cast<int>(attr)) + " " + std::to_string(value);
}

// Start-up up to and including the window, as described: video alone, JPEG
// and PNG, the nine requests in order, the error text cleared before the
// window, which has the effect's title at an undefined position,
// 1280 x 720, OpenGL | resizable.
std::vector<std::string> startUpToWindow() {
    // Both values are formatted from SDL's own constants, so the expected text follows the
    // headers. "0x", eight digits and the terminator take 11 of the 16 characters.
    char position[16];
    std::snprintf(position, sizeof position, "0x%x", static_cast<unsigned>(SDL_WINDOWPOS_UNDEFINED));
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE));
    return {
        "SDL_Init 0x20",
        "IMG_Init 0x3",
        attribute(SDL_GL_RED_SIZE, 8),
        attribute(SDL_GL_GREEN_SIZE, 8),
        attribute(SDL_GL_BLUE_SIZE, 8),
        attribute(SDL_GL_DEPTH_SIZE, 24),
        attribute(SDL_GL_DOUBLEBUFFER, 1),
        attribute(SDL_GL_MULTISAMPLESAMPLES, 4),
        attribute(SDL_GL_MULTISAMPLEBUFFERS, 1),
        attribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3),
        attribute(SDL_GL_CONTEXT_MINOR_VERSION, 0),
        "SDL_ClearError",
        std::string("SDL_CreateWindow \"") + effectTitle + "\" " + position + " " + position +
            " 1280 720 " + flags,
    };
}

std::string numbered(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += "  " + std::to_string(i + 1) + ": " + lines[i] + "\n";
    return text;
}

// ADD_FAILURE is not fatal, so the calling test goes on. The failure is located here rather than
// in the caller, which leaves `input` to tell which case it was.
void expectSameCalls(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                     const std::string& input) {
    if (actual == expected) return;
    ADD_FAILURE() << input << "\nevery difference:\n" << callDifferences(expected, actual) << "expected:\n"
                  << numbered(expected) << "actual:\n" << numbered(actual);
}
