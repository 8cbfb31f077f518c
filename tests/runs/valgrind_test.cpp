// The program under valgrind's memcheck: start-up, a few frames with a drag,
// a space release and a resize, the close request. llvmpipe runs single-
// threaded (LP_NUM_THREADS=0) so that the run stays short. From valgrind's
// XML report: no invalid access anywhere in the process, and no error and no
// definitely lost block whose stack passes through our code (the program's
// binary or a source file under src/), and no block still reachable (or
// reachable only through a pointer into it) at the end that our code
// allocated itself (the initial records, say: the end must free what the
// program took; what the libraries keep is theirs).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "effect.h"
#include "run_support.h"

namespace {

struct Frame {
    std::string fn, obj, dir, file, line;
};

struct VgError {
    std::string kind, what;
    std::vector<Frame> stack;  // the first stack: where it happened, or where a lost block was allocated
};

// The text between <tag> and </tag> starting the search at `from`; "" if absent.
std::string element(const std::string& xml, const std::string& tag, size_t from = 0, size_t to = std::string::npos) {
    const size_t open = xml.find("<" + tag + ">", from);
    if (open == std::string::npos || open >= to) return "";
    const size_t start = open + tag.size() + 2;
    const size_t close = xml.find("</" + tag + ">", start);
    if (close == std::string::npos || close > to) return "";
    return xml.substr(start, close - start);
}

std::vector<VgError> parseErrors(const std::string& xml) {
    std::vector<VgError> errors;
    size_t at = 0;
    while ((at = xml.find("<error>", at)) != std::string::npos) {
        const size_t end = xml.find("</error>", at);
        if (end == std::string::npos) break;
        const std::string body = xml.substr(at, end - at);
        VgError e;
        e.kind = element(body, "kind");
        e.what = element(body, "what");
        if (e.what.empty()) e.what = element(element(body, "xwhat"), "text");
        const std::string stack = element(body, "stack");
        size_t f = 0;
        while ((f = stack.find("<frame>", f)) != std::string::npos) {
            const size_t fe = stack.find("</frame>", f);
            const std::string fr = stack.substr(f, fe - f);
            e.stack.push_back({element(fr, "fn"), element(fr, "obj"), element(fr, "dir"), element(fr, "file"),
                               element(fr, "line")});
            f = fe;
        }
        errors.push_back(e);
        at = end;
    }
    return errors;
}

bool ours(const Frame& f) {
    const std::string src = std::string(TF_SOURCE_DIR) + "/src";
    return f.obj == programPath() || f.dir.rfind(src, 0) == 0;
}

// The frame that asked for the block: the first past the allocator's own
// functions and the probe's wrappers (its calloc).
const Frame* allocatingFrame(const VgError& e) {
    for (const Frame& f : e.stack) {
        const bool allocator = f.fn == "malloc" || f.fn == "calloc" || f.fn == "realloc" || f.fn == "__libc_calloc" ||
                               f.fn == "__libc_malloc" || f.fn == "memalign" || f.fn == "posix_memalign" ||
                               f.fn == "aligned_alloc" || f.fn.rfind("operator new", 0) == 0;
        const bool probe = f.obj.find("tfprobe") != std::string::npos;
        if (!allocator && !probe) return &f;
    }
    return nullptr;
}

std::string show(const VgError& e) {
    std::ostringstream text;
    text << e.kind << ": " << e.what << "\n";
    for (const Frame& f : e.stack)
        text << "    " << f.fn << " (" << (f.file.empty() ? f.obj : f.dir + "/" + f.file + ":" + f.line) << ")\n";
    return text.str();
}

TEST(Valgrind, MemcheckFindsNoInvalidAccessAndNoLeakInOurCode) {
    // %p: processes that the program forks (D-Bus's autolaunch, say) would
    // otherwise write into the same file.
    const std::string xmlPattern = tempDir() + "/memcheck-%p.xml";
    RunOptions o;
    o.display = startXvfb(1920, 1080);
    o.tag = "memcheck";
    o.records = "";  // no read-backs: the run under valgrind is slow enough
    o.wrapper = {"valgrind", "--tool=memcheck", "--leak-check=full", "--show-leak-kinds=all",
                 "--num-callers=40", "--suppressions=" TF_VALGRIND_SUPPRESSIONS, "--xml=yes", "--xml-file=" + xmlPattern, "--error-limit=no"};
    o.env["LP_NUM_THREADS"] = "0";
    // Modules that Mesa and SDL unload at exit keep their names in the stacks.
    o.env["TF_PROBE_KEEP_MODULES"] = "1";
    DriveOptions d;
    const char* frames = std::getenv("TF_VALGRIND_FRAMES");  // longer runs by hand
    d.frames = frames != nullptr ? std::atol(frames) : 3;
    d.inputRounds = 1;
    d.startSeconds = 240;
    // A frame under memcheck takes about 0.1 ms per record on llvmpipe's one
    // thread (4 min with 3,000,000): the first frame, before any frame time
    // is measured, may take four times that.
    d.frameSeconds = std::max(240.0, 4 * 1e-4 * kParticleCount);
    d.exitSeconds = 240;
    ProgramRun run(o);
    const DriveResult r = drive(run, d);
    const std::string all = describe(run, r);
    std::cout << "valgrind run: " << run.frameCount() << " frames in " << r.seconds << " s" << std::endl;

    ASSERT_TRUE(r.problems.empty()) << all;
    ASSERT_EQ(run.child.status, 0) << all;
    const std::string xmlPath = tempDir() + "/memcheck-" + std::to_string(run.child.pid) + ".xml";
    const std::string xml = readFile(xmlPath);
    ASSERT_NE(xml.find("<state>FINISHED</state>"), std::string::npos) << "valgrind's XML report " << xmlPath
                                                                       << " is incomplete";

    // Which suppressions a run uses depends on the machine (a D-Bus session
    // or none), so their use is reported, not required.
    std::cout << "valgrind: libdbus suppression "
              << (xml.find("<name>sdl-dbus-auth-read-buffer</name>") != std::string::npos ? "used" : "not used")
              << std::endl;

    const std::vector<VgError> errors = parseErrors(xml);
    std::ostringstream invalid, inOurCode;
    int invalidCount = 0, oursCount = 0;
    size_t definitelyLost = 0;
    for (const VgError& e : errors) {
        if (e.kind == "Leak_DefinitelyLost") ++definitelyLost;
        if (e.kind.rfind("Invalid", 0) == 0 || e.kind == "MismatchedFree") {
            ++invalidCount;
            invalid << show(e);
        } else if (e.kind == "Leak_StillReachable" || e.kind == "Leak_PossiblyLost") {
            const Frame* by = allocatingFrame(e);
            if (by != nullptr && ours(*by)) {
                ++oursCount;
                inOurCode << show(e);
            }
        } else {
            for (const Frame& f : e.stack)
                if (ours(f)) {
                    ++oursCount;
                    inOurCode << show(e);
                    break;
                }
        }
    }
    std::cout << "valgrind: " << errors.size() << " reports after suppressions, " << definitelyLost
              << " definitely lost blocks, " << invalidCount << " invalid accesses, " << oursCount
              << " reports through our code" << std::endl;
    EXPECT_EQ(invalidCount, 0) << "invalid accesses (expected none):\n" << invalid.str();
    EXPECT_EQ(oursCount, 0) << "errors or lost blocks with our code on the stack, or blocks our code allocated "
                               "still reachable at the end (expected none):\n"
                            << inOurCode.str();
}

}  // namespace
