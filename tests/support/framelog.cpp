/*
 * Turns the text of the probe's three per-frame logs into FrameLine values. parseFrameLine tries
 * the digest form, then the frame-only form, then the long form, whose optional key=value fields
 * go through parseFloats and parseInts. readFrameLog cuts off an unfinished last line before
 * parsing the rest, while frameLines only counts line ends. Nothing is kept between calls, so a
 * log can be read again while it grows.
 */
#include "framelog.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "testsupport.h"

namespace {

// "a,b,c": up to `count` floats; false on "-" or a short list.
bool parseFloats(const std::string& text, float* out, int count) {
    if (text == "-") return false;
    const char* at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        out[i] = std::strtof(at, &end);
        if (end == at) return false;
        // Steps over one comma, so "0.5,0.25" gives 0.5, then 0.25; a list that is too short
        // leaves the next strtof nothing to convert and ends in false.
        at = *end == ',' ? end + 1 : end;
    }
    return true;
}

bool parseInts(const std::string& text, int* out, int count) {
    const char* at = text.c_str();
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        out[i] = static_cast<int>(std::strtol(at, &end, 10));
        if (end == at) return false;
        at = *end == ',' ? end + 1 : end;
    }
    return true;
}

}  // namespace

bool parseFrameLine(const std::string& line, FrameLine* f) {
    *f = FrameLine();
    f->text = line;
    int used = 0;
    char digest[32] = {};
    // %n is not counted in sscanf's result, so 3 means all three values were read, and comparing
    // `used` with the length rejects trailing text.
    if (std::sscanf(line.c_str(), "frame %ld digest %31s bytes %ld%n", &f->frame, digest, &f->bytes, &used) == 3 &&
        static_cast<size_t>(used) == line.size()) {
        f->digest = digest;
        return true;
    }
    // The digest attempt may already have stored a size before failing on the length, so the "not
    // read" value is put back.
    f->bytes = -1;
    // A long line also yields these two values; only the length check tells them apart, as `used`
    // then stops right after the seconds.
    if (std::sscanf(line.c_str(), "frame %ld %lf%n", &f->frame, &f->seconds, &used) == 2 &&
        static_cast<size_t>(used) == line.size())
        return true;
    if (std::sscanf(line.c_str(), "frame %ld %lf error 0x%x records %f %f%n", &f->frame, &f->seconds, &f->error,
                    &f->first, &f->last, &used) != 5)
        return false;
    std::istringstream in(line.substr(static_cast<size_t>(used)));
    std::string token;
    while (in >> token) {
        const size_t eq = token.find('=');
        // A token without "=" rejects the line, while an unknown key is skipped.
        if (eq == std::string::npos) return false;
        const std::string key = token.substr(0, eq), value = token.substr(eq + 1);
        if (key == "count") {
            f->count = std::strtol(value.c_str(), nullptr, 10);
        } else if (key == "first") {
            f->hasRecords = parseFloats(value, f->firstRecord, 8);
        } else if (key == "last") {
            // Relies on first= coming before last=: both lists must be whole for hasRecords to
            // hold.
            f->hasRecords = f->hasRecords && parseFloats(value, f->lastRecord, 8);
        } else if (key == "hash") {
            f->hash = value;
        } else if (key == "heap") {
            f->heap = std::strtol(value.c_str(), nullptr, 10);
        } else if (key == "tick") {
            f->hasState = true;
            // For "-" the number below becomes 0, so only hasTick tells this from a real tick of
            // 0.
            f->hasTick = value != "-";
            f->tick = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "vp") {
            parseInts(value, f->viewport, 4);
        } else if (key == "lastvp") {
            parseInts(value, f->lastViewport, 4);
        } else if (key == "ftime") {
            f->feedbackTime.set = parseFloats(value, f->feedbackTime.value, 1);
        } else if (key == "rtime") {
            f->renderTime.set = parseFloats(value, f->renderTime.value, 1);
        } else if (key == "fres") {
            f->feedbackResolution.set = parseFloats(value, f->feedbackResolution.value, 2);
        } else if (key == "rres") {
            f->renderResolution.set = parseFloats(value, f->renderResolution.value, 2);
        } else if (key == "fmouse") {
            f->feedbackMouse.set = parseFloats(value, f->feedbackMouse.value, 2);
        } else if (key == "rmouse") {
            f->renderMouse.set = parseFloats(value, f->renderMouse.value, 2);
        } else if (key == "fstep") {
            f->feedbackTimeStep.set = parseFloats(value, f->feedbackTimeStep.value, 1);
        } else if (key == "fframe") {
            f->feedbackFrame.set = parseFloats(value, f->feedbackFrame.value, 1);
        } else if (key == "rstep") {
            f->renderTimeStep.set = parseFloats(value, f->renderTimeStep.value, 1);
        } else if (key == "rframe") {
            f->renderFrame.set = parseFloats(value, f->renderFrame.value, 1);
        } else if (key == "fbutton") {
            f->feedbackButton.set = parseFloats(value, f->feedbackButton.value, 1);
        } else if (key == "driver") {
            f->driver = value;
        } else if (key == "context") {
            f->context = value;
        }
    }
    // With the state fields the line ends with the context: a line without
    // it is still being written.
    return !f->hasState || !f->context.empty();
}

std::vector<FrameLine> readFrameLog(const std::string& path) {
    const std::string text = readFile(path);
    // Only lines with their line end are complete.
    const size_t end = text.rfind('\n');
    std::vector<FrameLine> frames;
    // The cut matters for number-only lines: "frame 2 0.01", broken off from "frame 2 0.016667",
    // would parse as complete with the wrong time.
    if (end == std::string::npos) return frames;
    for (const std::string& line : splitLines(text.substr(0, end + 1))) {
        FrameLine f;
        // Lines that do not parse are dropped silently, so an index in the result need not match
        // the frame number.
        if (parseFrameLine(line, &f)) frames.push_back(f);
    }
    return frames;
}

size_t frameLines(const std::string& path) {
    const std::string text = readFile(path);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}
