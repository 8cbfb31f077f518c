// A reader for the text that `apitrace dump` prints, one call per entry:
//   123 glBufferData(target = GL_ARRAY_BUFFER, size = 1600000, data = blob(1600000), usage = GL_DYNAMIC_COPY)
//   124 glCreateProgram() = 3
//   125 glViewport(x = 0, y = 0, width = 32, height = 32) // fake
//   126 glXSwapBuffers(dpy = 0x55..., drawable = 10485766) // incomplete
// In the default (multi-line) form a string argument may span several lines
// (shader texts); those lines belong to the call that opened the string.
// Also: matching calls against patterns written in the same form.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct TraceCall {
    long number = -1;  // apitrace's call number; -1 for a pattern
    std::string name;  // glBufferData
    std::vector<std::pair<std::string, std::string>> args;  // {"size", "1600000"}, in call order
    std::string result;   // the text after " = " following ')'; "" when the call returns nothing
    std::string comment;  // the text after "//": "fake" (a call apitrace adds to record state), "incomplete"
    std::string text;     // the call as dumped, without its number and comment

    bool fake() const { return comment == "fake"; }
    bool has(const std::string& argName) const;
    // The value of the named argument; throws when the call has none.
    const std::string& arg(const std::string& argName) const;
    // Number and call in one line with long values cut short, for failure messages.
    std::string summary() const;
};

// Parses one call in dump form, with or without a leading call number.
// Returns false when the text is not one whole call (comments, blank lines,
// an argument list that is not closed, anything after the result but a comment).
bool parseCall(const std::string& text, TraceCall* call);

// Every call of a dump, in order, in either form (multi-line or not). Lines
// that are not calls are skipped; an unclosed last call is dropped.
std::vector<TraceCall> parseDump(const std::string& dump);

// The calls named `name`, in order.
std::vector<TraceCall> callsNamed(const std::vector<TraceCall>& calls, const std::string& name);

// Integers in a dump: "3", "0x10", "&7" (an output parameter), "NULL" (0);
// text that is no number reads as 0.
long traceInt(const std::string& value);

// Reads an apitrace number strictly: integers, hexadecimal, floats, NULL;
// throws on anything else.
double numberOf(const std::string& text);

// A float as apitrace prints it: 7 significant digits, shortest form.
std::string floatText(float value);

// The text of a dumped string value "...", escapes undone; throws when the
// value is not a string.
std::string stringValue(const std::string& value);

// Variables bound while matching patterns: "$name" in a pattern value.
using Bindings = std::map<std::string, std::string>;

// Matches a call against a pattern of the same form. In the pattern, an
// argument value or result of "*" matches anything; a "$name" inside a value
// (with literal text before and after it, as in "&$buffer") binds the text at
// its place on first use and must equal the bound text afterwards. Returns
// "" on a match (new bindings added) or a description of the mismatch.
std::string matchCall(const std::string& pattern, const TraceCall& call, Bindings& bindings);

// The one sequence alignment of the tests: the longest common subsequence of
// two sequences of n and m items under `same`, as steps in order: (i, j) for
// an aligned pair, (i, -1) for an item of the first missing from the second,
// (-1, j) for an extra item of the second. One missing item does not put the
// items after it out of step.
std::vector<std::pair<long, long>> alignSequences(size_t n, size_t m, const std::function<bool(size_t, size_t)>& same);

// Every difference between two call lists (the call logger's lines), one
// line each, "" when they are equal: each expected call that is missing and
// each actual call that is not expected, the rest aligned (alignSequences).
std::string callDifferences(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

// Matches the calls against the patterns, aligned (alignSequences), and
// reports every difference, one per line ("" when all match): the wrong calls
// (the position, the trace's call number, why, the pattern and the call),
// every missing pattern and every extra call.
std::string matchSequence(const std::vector<std::string>& patterns, const std::vector<TraceCall>& calls,
                          Bindings& bindings);
