/*
 * Turns the text of a call dump into TraceCall records and compares call lists with patterns or
 * with other lists. parseDump gathers lines until a call's brackets close and hands the text to
 * parseCall; matchCall runs its pattern through the same parseCall, so both sides are split by the
 * same rules. matchSequence and callDifferences line their lists up with alignSequences before
 * they describe what differs. No state is kept between calls: bound names travel in the caller's
 * Bindings, which changes only when a call matches in full.
 */
#include "tracedump.h"

#include <algorithm>
#include <functional>

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

bool TraceCall::has(const std::string& argName) const {
    for (const auto& entry : args)
        if (entry.first == argName) return true;
    return false;
}

// The first entry with the name wins. The reference points into args, so it must not outlive this
// TraceCall.
const std::string& TraceCall::arg(const std::string& argName) const {
    for (const auto& [key, value] : args)
        if (key == argName) return value;
    throw std::runtime_error("call " + std::to_string(number) + " " + name + " has no argument " + argName);
}

std::string TraceCall::summary() const {
    std::ostringstream out;
    out << number << ' ' << name << '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i != 0) out << ", ";
        std::string value = args[i].second;
        // 57 characters and three dots make 60: a value of 61 is cut to 60, one of exactly 60
        // stays whole.
        if (value.size() > 60) value = value.substr(0, 57) + "...";
        if (!args[i].first.empty()) out << args[i].first << " = ";
        out << value;
    }
    out << ')';
    if (!result.empty()) out << " = " << result;
    if (!comment.empty()) out << " // " << comment;
    return out.str();
}

namespace {

// The cast is needed because char may be signed, and std::isalnum is undefined for negative values
// other than EOF.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// "NUMBER name(": the first line of a call.
bool startsCall(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    if (i == 0 || i >= line.size() || line[i] != ' ') return false;
    // Steps over the single space. With an empty name, as in "3 (", i stays at nameStart and the
    // line is refused.
    const size_t nameStart = ++i;
    while (i < line.size() && isNameChar(line[i])) ++i;
    return i > nameStart && i < line.size() && line[i] == '(';
}

// Index of the bracket that closes the one at `open`, skipping strings and
// their escapes; npos when the text ends first.
size_t closingBracket(const std::string& text, size_t open) {
    // The three bracket kinds share one count. The bracket at `open` raises it to 1, so the first
    // return to 0 is its partner.
    int depth = 0;
    bool inString = false;
    for (size_t i = open; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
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

// Splits "a, {b, c}, "d, e"" at the commas that are outside braces,
// brackets, parentheses and strings.
std::vector<std::string> splitTopLevel(const std::string& text) {
    std::vector<std::string> parts;
    int depth = 0;
    bool inString = false;
    std::string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            current += c;
            // Copies the backslash and its character together, so an escaped quote does not end
            // the string. Escapes stay as dumped here; stringValue undoes them.
            if (c == '\\' && i + 1 < text.size())
                current += text[++i];
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') inString = true;
        if (c == '(' || c == '{' || c == '[') ++depth;
        if (c == ')' || c == '}' || c == ']') --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    // Blank text gives no parts, so glFlush() has zero arguments. After a comma the last part is
    // kept even when blank.
    if (!trim(current).empty() || !parts.empty()) parts.push_back(current);
    return parts;
}

}  // namespace

// Fills a local record and moves it out at the end, so a false return leaves *call as it was.
bool parseCall(const std::string& text, TraceCall* call) {
    TraceCall parsed;
    size_t pos = 0;
    // Without leading digits, as in a pattern, number keeps its default of -1 and the name starts
    // at 0.
    if (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) ++pos;
        parsed.number = std::strtol(text.substr(0, pos).c_str(), nullptr, 10);
        if (pos >= text.size() || text[pos] != ' ') return false;
        ++pos;
    }
    const size_t open = text.find('(', pos);
    if (open == std::string::npos || open == pos) return false;
    parsed.name = text.substr(pos, open - pos);
    for (char c : parsed.name)
        if (!isNameChar(c)) return false;
    const size_t close = closingBracket(text, open);
    if (close == std::string::npos) return false;
    for (const std::string& part : splitTopLevel(text.substr(open + 1, close - open - 1))) {
        // The first " = " separates name and value, so "vis = &{visual = 0x6, depth = 24}" gives
        // the name vis and leaves the inner ones in the value. A part without it gets an empty
        // name.
        const size_t equals = part.find(" = ");
        if (equals == std::string::npos)
            parsed.args.emplace_back("", trim(part));
        else
            parsed.args.emplace_back(trim(part.substr(0, equals)), trim(part.substr(equals + 3)));
    }
    // After ')': an optional " = RESULT", then an optional " // word".
    size_t end = text.size();
    // The last mark is the one to test, since a result string may hold one too. It must lie after
    // the closing bracket, or a mark inside a string argument would be taken.
    const size_t mark = text.rfind(" // ");
    if (mark != std::string::npos && mark > close) {
        const std::string word = text.substr(mark + 4);
        bool isWord = !word.empty();
        // Only lower-case letters make a comment. For a result "4.5 (Compat) // x" with nothing
        // after it, the candidate word is x and a quote, which fails, so the text stays in the
        // result.
        for (char c : word) isWord = isWord && std::islower(static_cast<unsigned char>(c));
        if (isWord) {
            parsed.comment = word;
            end = mark;
        }
    }
    // What is left must be empty or start with " = ": "3 glFlush() junk" leaves " junk" and is
    // refused.
    const std::string rest = text.substr(close + 1, end - close - 1);
    if (rest.rfind(" = ", 0) == 0)
        parsed.result = trim(rest.substr(3));
    else if (!trim(rest).empty())
        return false;
    parsed.text = text.substr(pos, end - pos);
    *call = std::move(parsed);
    return true;
}

std::vector<TraceCall> parseDump(const std::string& dump) {
    std::vector<TraceCall> calls;
    std::istringstream in(dump);
    std::string line;
    std::string pending;  // a call whose argument list is not closed yet
    while (std::getline(in, line)) {
        if (pending.empty()) {
            // Tested only while no call is open, so a shader line that looks like a call is still
            // added to the string it belongs to.
            if (!startsCall(line)) continue;
            pending = line;
        } else {
            // getline removed the line break; it goes back in so that a string over several lines
            // keeps its text.
            pending += '\n';
            pending += line;
        }
        // No closing bracket yet means the call continues on the next line. The scan starts again
        // from the first '(' because the string state is not kept between lines.
        if (closingBracket(pending, pending.find('(')) == std::string::npos) continue;
        TraceCall call;
        // A text that closes but is refused by parseCall is dropped, and clearing `pending` lets
        // the next line start afresh.
        if (parseCall(pending, &call)) calls.push_back(std::move(call));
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
    // Base 0 takes the base from the prefix: "0x10" is 16, and "010" would be octal 8.
    return std::strtol(text.c_str(), nullptr, 0);
}

double numberOf(const std::string& text) {
    if (text == "NULL") return 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be used up: "32px" stops at 'p' and throws, and an empty text throws
    // because nothing was read.
    if (end == text.c_str() || *end != '\0') throw std::runtime_error("not a number: \"" + text + "\"");
    return value;
}

std::string floatText(float value) {
    std::ostringstream out;
    // The default stream format drops trailing zeros, so 1280.0f prints as 1280. From seven digits
    // before the point upwards it changes form: 10000000 prints as 1e+07.
    out.precision(7);
    out << value;
    return out.str();
}

std::string stringValue(const std::string& value) {
    // The quote must come first, so a pointer form such as &"abc" throws; the caller has to remove
    // the '&'.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"')
        throw std::runtime_error("not a string: " + value);
    std::string text;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        char c = value[i];
        // A backslash directly before the closing quote has nothing to escape and is kept as it
        // is.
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
            // Reads the two characters after the x: \x41 gives 65, the letter A. The step of 2
            // leaves i on the last digit, and the loop moves on from there.
            text += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        }
        default:
            if (c >= '0' && c <= '7') {
                // Takes up to three octal digits: \101 gives 65, the letter A. The closing quote
                // is no digit, so the scan stops inside the text.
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

// One pattern value against one value; "" when they match.
static std::string matchValue(const std::string& pattern, const std::string& value, Bindings& bindings) {
    if (pattern == "*") return "";
    // Only the first '$' starts a variable; what follows its name is literal text. "&$buffer"
    // against "&7" has the prefix "&", an empty suffix and the middle "7".
    const size_t dollar = pattern.find('$');
    if (dollar == std::string::npos)
        return pattern == value ? "" : "expected \"" + pattern + "\", got \"" + value + "\"";
    size_t end = dollar + 1;
    while (end < pattern.size() && isNameChar(pattern[end])) ++end;
    const std::string variable = pattern.substr(dollar + 1, end - dollar - 1);
    const std::string prefix = pattern.substr(0, dollar);
    const std::string suffix = pattern.substr(end);
    // The length test comes first: it keeps prefix and suffix from sharing characters and the
    // subtractions below from wrapping around.
    if (value.size() < prefix.size() + suffix.size() || value.compare(0, prefix.size(), prefix) != 0 ||
        value.compare(value.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "expected \"" + pattern + "\", got \"" + value + "\"";
    const std::string middle = value.substr(prefix.size(), value.size() - prefix.size() - suffix.size());
    const auto bound = bindings.find(variable);
    // First use binds, even to an empty text; later uses compare.
    if (bound == bindings.end()) {
        bindings[variable] = middle;
        return "";
    }
    if (bound->second != middle) return "$" + variable + " is \"" + bound->second + "\", got \"" + middle + "\"";
    return "";
}

std::string matchCall(const std::string& pattern, const TraceCall& call, Bindings& bindings) {
    TraceCall expected;
    // An unreadable pattern comes back as a mismatch text, not as an exception.
    if (!parseCall(pattern, &expected)) return "bad pattern: " + pattern;
    if (expected.name != call.name) return "expected " + expected.name + ", got " + call.name;
    if (expected.args.size() != call.args.size())
        return "expected " + std::to_string(expected.args.size()) + " arguments, got " +
               std::to_string(call.args.size());
    // Arguments bind into a copy, so a name bound by one argument already holds for the next, yet
    // a later mismatch leaves the caller's names untouched.
    Bindings trial = bindings;
    for (size_t i = 0; i < expected.args.size(); ++i) {
        if (expected.args[i].first != call.args[i].first)
            return "argument " + std::to_string(i) + ": expected name " + expected.args[i].first + ", got " +
                   call.args[i].first;
        const std::string why = matchValue(expected.args[i].second, call.args[i].second, trial);
        if (!why.empty()) return "argument " + expected.args[i].first + ": " + why;
    }
    // The result is compared even when the pattern gives none: glCreateProgram() does not match a
    // call that returned 3, but glCreateProgram() = * does.
    const std::string why = matchValue(expected.result, call.result, trial);
    if (!why.empty()) return "result: " + why;
    bindings = trial;
    return "";
}

std::vector<std::pair<long, long>> alignSequences(size_t n, size_t m, const std::function<bool(size_t, size_t)>& same) {
    // The longest common subsequence, so that a missing or an extra item is
    // reported as that, and the items after it are still compared in step.
    std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
    // Keeps the answers of `same`, so that it runs once for a pair and the walk below does not ask
    // again.
    std::vector<std::vector<char>> equal(n, std::vector<char>(m, 0));
    // common[i][j] is the best length for the items from i and from j onwards, so the table is
    // filled from the end. Its extra row and column of zeros stand for an exhausted sequence.
    for (size_t i = n; i-- > 0;)
        for (size_t j = m; j-- > 0;) {
            equal[i][j] = same(i, j);
            common[i][j] = equal[i][j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
        }
    std::vector<std::pair<long, long>> steps;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        // Taking an equal pair at once never shortens the result: a later partner for either item
        // could be swapped for this one.
        if (i < n && j < m && equal[i][j]) {
            steps.emplace_back(long(i++), long(j++));
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            // On a tie the extra item of the second sequence comes before the missing one of the
            // first.
            steps.emplace_back(-1, long(j++));
        } else {
            steps.emplace_back(long(i++), -1);
        }
    }
    return steps;
}

std::string callDifferences(const std::vector<std::string>& expected, const std::vector<std::string>& actual) {
    std::string differences;
    size_t next = 0;  // the actual call after those seen
    for (const auto& [i, j] : alignSequences(expected.size(), actual.size(),
                                             [&](size_t a, size_t b) { return expected[a] == actual[b]; })) {
        // For expected a, b and actual a, the pair sets next to 1, and b is reported as expected
        // call 2 missing before actual call 2, one past the end. Positions count from 1 here, but
        // from 0 in matchSequence.
        if (j >= 0) next = size_t(j) + 1;
        if (i >= 0 && j >= 0) continue;
        if (j >= 0)
            differences += "  call " + std::to_string(j + 1) + ": " + actual[size_t(j)] + " not expected here\n";
        else
            differences += "  expected call " + std::to_string(i + 1) + " missing before actual call " +
                           std::to_string(next + 1) + ": " + expected[size_t(i)] + "\n";
    }
    return differences;
}

std::string matchSequence(const std::vector<std::string>& patterns, const std::vector<TraceCall>& calls,
                          Bindings& bindings) {
    // Aligned on the calls that match with the names bound before the
    // sequence (a "$name" bound inside it matches anything there); then
    // matched in order with the names as they get bound. In a stretch
    // between two aligned pairs, missing patterns and extra calls are
    // paired as wrong calls, which says why they differ; the rest are
    // missing or extra. A failed call binds nothing.
    const Bindings before = bindings;
    const std::vector<std::pair<long, long>> steps =
        alignSequences(patterns.size(), calls.size(), [&](size_t i, size_t j) {
            // A fresh copy for each comparison, so that a name bound by one pair does not affect
            // another.
            Bindings trial = before;
            return matchCall(patterns[i], calls[j], trial).empty();
        });
    std::string report;
    auto callName = [&](size_t j) {
        return "call " + std::to_string(j) + " (trace call " + std::to_string(calls[j].number) + ")";
    };
    // Also runs on aligned pairs: a call that matched while $name was free can fail now that an
    // earlier call has bound it. A match adds its names to the caller's bindings.
    auto wrong = [&](size_t i, size_t j) {
        const std::string why = matchCall(patterns[i], calls[j], bindings);
        if (!why.empty())
            report += callName(j) + ": " + why + "\n  expected: " + patterns[i] + "\n  actual:   " + calls[j].text + "\n";
    };
    std::vector<size_t> missing, extra;
    size_t next = 0;  // the call after those seen
    // Pairs the first missing pattern with the first extra call, the second with the second, and
    // so on. With two missing and one extra, one wrong call and one missing pattern are reported.
    auto flush = [&] {
        const size_t paired = std::min(missing.size(), extra.size());
        for (size_t k = 0; k < paired; ++k) wrong(missing[k], extra[k]);
        for (size_t k = paired; k < extra.size(); ++k)
            report += callName(extra[k]) + ": " +
                      (next >= calls.size() ? "expected no more calls, got "
                           : "not expected here: ") +
                      calls[extra[k]].text + "\n";
        for (size_t k = paired; k < missing.size(); ++k)
            report += "pattern " + std::to_string(missing[k]) + ": expected " + patterns[missing[k]] +
                      (next >= calls.size() ? ", but the calls end here\n"
                                            : ", missing before " + callName(next) + "\n");
        missing.clear();
        extra.clear();
    };
    for (const auto& [i, j] : steps) {
        if (i >= 0 && j >= 0) {
            // `next` must name the aligned call before flush, which prints it as the place of a
            // missing pattern. Flushing before the pair itself keeps the report and the bindings
            // in call order.
            next = size_t(j);
            flush();
            wrong(size_t(i), size_t(j));
            next = size_t(j) + 1;
        } else if (i >= 0) {
            missing.push_back(size_t(i));
        } else {
            extra.push_back(size_t(j));
        }
    }
    // Marks the end of the calls, which selects the "calls end here" and "no more calls" wording
    // in the last flush.
    next = calls.size();
    flush();
    // Drops the final line break.
    if (!report.empty()) report.pop_back();
    return report;
}
