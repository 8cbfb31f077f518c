// A reader for the text that `apitrace dump` prints: one call per entry,
//   123 glBufferData(target = GL_ARRAY_BUFFER, size = 1600000, data = blob(1600000), usage = GL_DYNAMIC_COPY)
//   124 glCreateProgram() = 3
//   125 glXSwapBuffers(dpy = 0x55..., drawable = 10485766) // incomplete
// String arguments may span several lines (shader texts); those lines belong
// to the call that opened the string. Self-contained: copy it freely.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TraceCall {
    long number = -1;                                        // apitrace's call number
    std::string name;                                        // glBufferData
    std::vector<std::pair<std::string, std::string>> args;  // {"size", "1600000"}, in call order
    std::string result;                                      // text after " = " following ')', if any
    std::string comment;                                     // text after "//", if any ("fake", "incomplete")

    // The value of the named argument, or "" when the call has none of that name.
    std::string arg(const std::string& argName) const;
    bool has(const std::string& argName) const;
    // The call in one line, for failure messages.
    std::string text() const;
};

// Every call of the dump, in order. Lines that are not calls (frame
// separators, blank lines) are skipped.
std::vector<TraceCall> parseTraceDump(const std::string& dump);

// The calls named `name`, in order.
std::vector<TraceCall> callsNamed(const std::vector<TraceCall>& calls, const std::string& name);

// Integers in a dump: "3", "0x10", "&7" (an output parameter), "NULL" (0).
long traceInt(const std::string& value);
