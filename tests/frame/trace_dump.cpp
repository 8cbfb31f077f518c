/*
 * Turns dumped GL call lines into TraceCall records and checks those records against patterns
 * written in the same form. parseCall serves both sides: parseDump runs it over numbered lines,
 * and matchCall runs it over a pattern before comparing name, arguments and result. matchSequence
 * passes one Bindings map along a run of calls, so a variable bound by an early call constrains
 * the later ones. The matchers return a mismatch as text and success as an empty string, while
 * arg, numberOf and stringValue throw on input they cannot use.
 */
#include "trace_dump.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

// The reference points into this call's args, so it is valid only while the call lives and its
// list is unchanged. If a name occurs twice, the first one wins.
const std::string& TraceCall::arg(const std::string& argName) const {
    for (const auto& [name, value] : args)
        if (name == argName) return value;
    throw std::runtime_error("call " + std::to_string(number) + " " + this->name + " has no argument " + argName);
}

// Index of the bracket that closes the one at `open`, skipping strings; npos
// when the text ends first.
static size_t closingBracket(const std::string& text, size_t open) {
    // One counter serves all three bracket kinds, so nesting is measured but the kinds are not
    // checked against each other. The character at `open` must be a bracket; it takes the depth to
    // 1.
    int depth = 0;
    bool inString = false;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is stepped over, so an escaped quote does not end
            // the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '(' || c == '{' || c == '[')
            ++depth;
        else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) return i;
        }
    }
    return std::string::npos;
}

std::vector<std::string> splitTopLevel(const std::string& text) {
    std::vector<std::string> parts;
    int depth = 0;
    bool inString = false;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            current += c;
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        // Commas in strings never get here, and nested ones see a depth above 0, so "a, {b, c}"
        // gives "a" and "{b, c}".
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
            continue;
        }
        current += c;
    }
    // Empty text gives no parts, so "glFlush()" has no arguments. After a comma the last part
    // counts even when empty: "a, " gives "a" and "".
    if (!current.empty() || !parts.empty()) parts.push_back(current);
    return parts;
}

// Fields are collected in a local and moved to *call at the end, so a false return leaves the
// caller's object untouched.
bool parseCall(const std::string& line, TraceCall* call) {
    size_t pos = 0;
    TraceCall parsed;
    if (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) {
        while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]))) ++pos;
        parsed.number = std::strtol(line.substr(0, pos).c_str(), nullptr, 10);
        if (pos >= line.size() || line[pos] != ' ') return false;
        ++pos;
    }
    const size_t open = line.find('(', pos);
    if (open == std::string::npos || open == pos) return false;
    parsed.name = line.substr(pos, open - pos);
    for (char c : parsed.name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    const size_t close = closingBracket(line, open);
    if (close == std::string::npos) return false;
    for (const std::string& part : splitTopLevel(line.substr(open + 1, close - open - 1))) {
        // Only the first " = " splits, so "vis = &{visual = 0x6}" gives the name "vis" and the
        // value "&{visual = 0x6}".
        const size_t eq = part.find(" = ");
        if (eq == std::string::npos)
            parsed.args.emplace_back("", part);
        else
            parsed.args.emplace_back(part.substr(0, eq), part.substr(eq + 3));
    }
    std::string rest = line.substr(close + 1);
    static const std::string fakeMark = " // fake";
    // The mark must come off before the result is read: " = 0x7 // fake" first becomes " = 0x7",
    // then "0x7". Left on, it would end up in the result, or make a call without a result fail as
    // stray text.
    if (rest.size() >= fakeMark.size() && rest.compare(rest.size() - fakeMark.size(), fakeMark.size(), fakeMark) == 0) {
        parsed.fake = true;
        rest.erase(rest.size() - fakeMark.size());
    }
    if (rest.rfind(" = ", 0) == 0)
        parsed.result = rest.substr(3);
    else if (!rest.empty())
        return false;
    parsed.text = line.substr(pos);
    *call = std::move(parsed);
    return true;
}

std::vector<TraceCall> parseDump(const std::string& text) {
    std::vector<TraceCall> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // parseCall also accepts calls without a number, as patterns need, so this digit test is
        // what keeps unnumbered text out. Numbered lines that do not parse are dropped silently.
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        TraceCall call;
        if (parseCall(line, &call)) calls.push_back(std::move(call));
    }
    return calls;
}

// One pattern value against one value; "" when they match.
static std::string matchValue(const std::string& pattern, const std::string& value, Bindings& bindings) {
    if (pattern == "*") return "";
    const size_t dollar = pattern.find('$');
    if (dollar == std::string::npos)
        return pattern == value ? "" : "expected \"" + pattern + "\", got \"" + value + "\"";
    // The first $ starts the variable, and the text around its name is literal. "&$A" against "&7"
    // has the prefix "&", an empty suffix and the middle "7", which is bound to A.
    size_t end = dollar + 1;
    while (end < pattern.size() && (std::isalnum(static_cast<unsigned char>(pattern[end])) || pattern[end] == '_'))
        ++end;
    const std::string variable = pattern.substr(dollar + 1, end - dollar - 1);
    const std::string prefix = pattern.substr(0, dollar);
    const std::string suffix = pattern.substr(end);
    // The length test keeps prefix and suffix from overlapping in a short value, and keeps the
    // subtractions below from wrapping around.
    if (value.size() < prefix.size() + suffix.size() || value.compare(0, prefix.size(), prefix) != 0 ||
        value.compare(value.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "expected \"" + pattern + "\", got \"" + value + "\"";
    const std::string middle = value.substr(prefix.size(), value.size() - prefix.size() - suffix.size());
    const auto bound = bindings.find(variable);
    if (bound == bindings.end()) {
        bindings[variable] = middle;
        return "";
    }
    if (bound->second != middle)
        return "$" + variable + " is \"" + bound->second + "\", got \"" + middle + "\"";
    return "";
}

std::string matchCall(const std::string& pattern, const TraceCall& call, Bindings& bindings) {
    TraceCall expected;
    if (!parseCall(pattern, &expected)) return "bad pattern: " + pattern;
    if (expected.name != call.name) return "expected " + expected.name + ", got " + call.name;
    if (expected.args.size() != call.args.size())
        return "expected " + std::to_string(expected.args.size()) + " arguments, got " +
               std::to_string(call.args.size());
    // Values bind in a copy, so a variable used twice in one call is already checked against its
    // first use, yet a later mismatch leaves the caller's map unchanged.
    Bindings trial = bindings;
    for (size_t i = 0; i < expected.args.size(); ++i) {
        if (expected.args[i].first != call.args[i].first)
            return "argument " + std::to_string(i) + ": expected name " + expected.args[i].first + ", got " +
                   call.args[i].first;
        const std::string why = matchValue(expected.args[i].second, call.args[i].second, trial);
        if (!why.empty()) return "argument " + expected.args[i].first + ": " + why;
    }
    // A pattern without a result matches only a call without one; "*" accepts both.
    const std::string why = matchValue(expected.result.empty() ? "" : expected.result, call.result, trial);
    if (!why.empty()) return "result: " + why;
    bindings = trial;
    return "";
}

std::string matchSequence(const std::vector<std::string>& patterns, const std::vector<TraceCall>& calls,
                          Bindings& bindings) {
    for (size_t i = 0; i < patterns.size(); ++i) {
        if (i >= calls.size())
            return "call " + std::to_string(i) + ": expected " + patterns[i] + ", but the calls end here";
        // Each matched call commits its bindings at once, so they remain in the map even if a
        // later call in the sequence fails.
        const std::string why = matchCall(patterns[i], calls[i], bindings);
        if (!why.empty())
            return "call " + std::to_string(i) + " (trace call " + std::to_string(calls[i].number) + "): " + why +
                   "\n  expected: " + patterns[i] + "\n  actual:   " + calls[i].text;
    }
    if (calls.size() > patterns.size())
        return "call " + std::to_string(patterns.size()) + ": expected no more calls, got " +
               calls[patterns.size()].text;
    return "";
}

// The default stream format drops trailing zeros and turns to exponents for large values: 1280
// gives "1280", 10000000 gives "1e+07".
std::string floatText(float value) {
    std::ostringstream out;
    out.precision(7);
    out << value;
    return out.str();
}

double numberOf(const std::string& text) {
    if (text == "NULL") return 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "0x10" gives 16, but an empty text or "3 x" throws.
    if (end == text.c_str() || *end != '\0') throw std::runtime_error("not a number: \"" + text + "\"");
    return value;
}

std::string stringValue(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        throw std::runtime_error("not a string: " + value);
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        // A backslash right before the closing quote has nothing to escape and is kept as it is.
        if (c != '\\' || i + 2 >= value.size()) {
            text += c;
            continue;
        }
        c = value[++i];
        switch (c) {
        case 'n': text += '\n'; break;
        case 't': text += '\t'; break;
        case 'r': text += '\r'; break;
        case 'x': {
            // Takes the two characters after the x, so \x41 gives 'A'; the index then rests on the
            // last of them for the loop to step past.
            text += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                // Reads at most three octal digits, so \1014 gives 'A' followed by "4". The
                // closing quote, checked at the top, stops the scan before the end of the value.
                size_t digits = 1;
                while (digits < 3 && value[i + digits] >= '0' && value[i + digits] <= '7') ++digits;
                text += static_cast<char>(std::strtol(value.substr(i, digits).c_str(), nullptr, 8));
                i += digits - 1;
            } else {
                text += c;  // \" and \\ and anything else stand for the character
            }
        }
    }
    return text;
}
