/*
 * Turns the text of a dump into TraceCall records and offers small lookups on them. parseTraceDump
 * gathers lines until closeOfArgs finds the end of an argument list, then parseCall cuts the
 * gathered text into its fields. closeOfArgs and splitArgs track brackets and quotes by the same
 * rules, so a change to one needs the same change in the other. Values stay raw text, quotes and
 * '&' included, until a caller passes one to traceInt.
 */
#include "tracedump.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

// With duplicate names the first in call order wins. An empty value and a missing argument look
// alike here; has() tells them apart.
std::string TraceCall::arg(const std::string& argName) const {
    for (const auto& [key, value] : args)
        if (key == argName) return value;
    return "";
}

bool TraceCall::has(const std::string& argName) const {
    for (const auto& entry : args)
        if (entry.first == argName) return true;
    return false;
}

std::string TraceCall::text() const {
    std::ostringstream out;
    out << number << ' ' << name << '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out << ", ";
        std::string value = args[i].second;
        if (value.size() > 60) value = value.substr(0, 57) + "...";
        out << args[i].first << " = " << value;
    }
    out << ')';
    if (!result.empty()) out << " = " << result;
    return out.str();
}

namespace {

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Digits, one space, then a letter or underscore: "14 glViewport(" passes with i = 2, while a "//
// process.name" line stops at i = 0.
bool startsCall(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    return i > 0 && i + 1 < line.size() && line[i] == ' ' &&
           (std::isalpha(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '_');
}

// Index just past the ')' that closes the argument list opened at `open`,
// honouring nested brackets and quoted strings; npos when it is not closed.
size_t closeOfArgs(const std::string& text, size_t open) {
    int depth = 0;
    bool quoted = false;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '(' || c == '{' || c == '[')
            ++depth;
        else if (c == ')' || c == '}' || c == ']') {
            // For "f({1}, 2)" with open = 1, depth goes 1, 2, 1, 0 and the result is 9.
            if (--depth == 0) return i + 1;
        }
    }
    return std::string::npos;
}

// Splits "a = 1, b = {2, 3}, c = \"x, y\"" at top-level commas.
std::vector<std::pair<std::string, std::string>> splitArgs(const std::string& inner) {
    std::vector<std::pair<std::string, std::string>> args;
    std::vector<std::string> parts;
    int depth = 0;
    bool quoted = false;
    std::string current;
    for (size_t i = 0; i < inner.size(); ++i) {
        const char c = inner[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < inner.size())
                current += inner[++i];
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // Empty brackets give no argument at all; after a comma the last part is kept even if blank.
    if (!trim(current).empty() || !parts.empty()) parts.push_back(current);
    for (const std::string& part : parts) {
        // The first " = " separates name from value, so later ones inside a shader text stay in
        // the value.
        const size_t equals = part.find(" = ");
        if (equals == std::string::npos)
            args.emplace_back("", trim(part));
        else
            args.emplace_back(trim(part.substr(0, equals)), trim(part.substr(equals + 3)));
    }
    return args;
}

bool parseCall(const std::string& text, TraceCall* call) {
    const size_t space = text.find(' ');
    const size_t open = text.find('(', space);
    if (space == std::string::npos || open == std::string::npos) return false;
    const size_t close = closeOfArgs(text, open);
    if (close == std::string::npos) return false;
    call->number = std::strtol(text.c_str(), nullptr, 10);
    call->name = text.substr(space + 1, open - space - 1);
    // close is one past the ')', so taking off 2 drops both brackets: in "2040 glCreateProgram() =
    // 3", open = 20 and close = 22 leave length 0.
    call->args = splitArgs(text.substr(open + 1, close - open - 2));
    std::string rest = text.substr(close);
    // Searched only behind the closing bracket, so a "//" within a shader argument is not taken
    // for the call's comment.
    const size_t comment = rest.find("//");
    if (comment != std::string::npos) {
        call->comment = trim(rest.substr(comment + 2));
        rest = rest.substr(0, comment);
    }
    rest = trim(rest);
    if (rest.rfind("=", 0) == 0) call->result = trim(rest.substr(1));
    return true;
}

}  // namespace

std::vector<TraceCall> parseTraceDump(const std::string& dump) {
    std::vector<TraceCall> calls;
    std::istringstream in(dump);
    std::string line;
    std::string pending;  // a call whose argument list is not closed yet
    while (std::getline(in, line)) {
        if (pending.empty()) {
            if (!startsCall(line)) continue;
            pending = line;
        } else {
            // getline removed the line break; it goes back in because it is part of the string
            // argument.
            pending += '\n';
            pending += line;
        }
        const size_t open = pending.find('(');
        // The scan restarts at the first bracket after each added line, so no depth or quote state
        // has to survive between lines. Text still open when the dump ends is dropped.
        if (open == std::string::npos || closeOfArgs(pending, open) == std::string::npos) continue;
        TraceCall call;
        if (parseCall(pending, &call)) calls.push_back(call);
        pending.clear();
    }
    return calls;
}

std::vector<TraceCall> callsNamed(const std::vector<TraceCall>& calls, const std::string& name) {
    std::vector<TraceCall> found;
    for (const TraceCall& call : calls)
        if (call.name == name) found.push_back(call);
    return found;
}

long traceInt(const std::string& value) {
    std::string text = value;
    if (text == "NULL") return 0;
    if (!text.empty() && text[0] == '&') text = text.substr(1);
    // Base 0 lets strtol read the 0x prefix; a leading 0 means octal. Text without digits, such as
    // GL_FALSE, gives 0.
    return std::strtol(text.c_str(), nullptr, 0);
}
