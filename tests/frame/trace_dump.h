// Reading `apitrace dump -v --multiline=false` text: one GL call per line,
// "NUMBER name(arg = value, ...) = result // fake", and matching calls
// against patterns written in the same form.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

struct TraceCall {
    long number = -1;  // the call number apitrace gives; -1 for a pattern
    std::string name;
    std::vector<std::pair<std::string, std::string>> args;  // name, value text
    std::string result;                                     // "" when the call returns nothing
    bool fake = false;  // a call that apitrace adds itself to record state
    std::string text;   // the line as dumped (without the call number)

    // The value of the named argument; throws when there is none.
    const std::string& arg(const std::string& argName) const;
};

// Parses one call in dump form, with or without a leading call number.
// Returns false when the text is not a call (comments, blank lines).
bool parseCall(const std::string& line, TraceCall* call);

// All the calls of a dump, in order.
std::vector<TraceCall> parseDump(const std::string& text);

// Splits "a, {b, c}, "d, e"" at the commas that are outside braces,
// brackets, parentheses and strings.
std::vector<std::string> splitTopLevel(const std::string& text);

// Variables bound while matching patterns: "$name" in a pattern value.
using Bindings = std::map<std::string, std::string>;

// Matches a call against a pattern of the same form. In the pattern, an
// argument value or result of "*" matches anything; a "$name" inside a value
// (with literal text before and after it, as in "&$buffer") binds the text at
// its place on first use and must equal the bound text afterwards. Returns
// "" on a match (new bindings added) or a description of the mismatch.
std::string matchCall(const std::string& pattern, const TraceCall& call, Bindings& bindings);

// Matches a run of calls against patterns one by one; on the first mismatch
// returns a message with the position, the pattern and the call.
std::string matchSequence(const std::vector<std::string>& patterns, const std::vector<TraceCall>& calls,
                          Bindings& bindings);

// A float as apitrace prints it: 7 significant digits, shortest form.
std::string floatText(float value);

// The text of a dumped string value "...", escapes undone; throws when the
// value is not a string.
std::string stringValue(const std::string& value);

// Reads an apitrace number: integers, hexadecimal, floats.
double numberOf(const std::string& text);
