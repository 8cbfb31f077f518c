#include "tracedrun.h"

#include "effect.h"

#include <sys/stat.h>

#include <chrono>

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TracedRun startTracedRun(const std::string& display, const std::map<std::string, std::string>& env,
                         double windowSeconds) {
    static int counter = 0;
    TracedRun run;
    run.display = display;
    run.dir = tempDir() + "/trace-" + std::to_string(++counter);
    mkdir(run.dir.c_str(), 0755);
    run.tracePath = run.dir + "/run.trace";
    std::map<std::string, std::string> childEnv = env;
    childEnv["DISPLAY"] = display;
    run.startSeconds = nowSeconds();
    if (sanitizedBuild()) {
        // `apitrace trace` puts its wrapper in front of LD_PRELOAD, where a
        // sanitized program refuses it (the ASan runtime must come first),
        // and the tracer itself is no program of ours to run under ASan. So
        // do what it does, with the wrapper behind the runtime (spawn puts
        // that first): preload glxtrace.so and name the trace in TRACE_FILE.
        const auto preload = childEnv.find("LD_PRELOAD");
        childEnv["LD_PRELOAD"] = apitraceGlxWrapperPath() +
                                 (preload != childEnv.end() && preload->second != "<unset>" ? ":" + preload->second : "");
        childEnv["TRACE_FILE"] = run.tracePath;
        run.child = spawn({programPath()}, childEnv);
    } else {
        run.child = spawn({"apitrace", "trace", "-o", run.tracePath, programPath()}, childEnv);
    }
    run.window = findWindow(display, effectTitle, windowSeconds);
    return run;
}

std::vector<TraceCall> dumpTrace(const TracedRun& run, const std::string& options, int* status) {
    std::string dump;
    const int code =
        shell("cd '" + run.dir + "' && apitrace dump " + options + " '" + run.tracePath + "' 2>/dev/null", &dump);
    if (status != nullptr) *status = code;
    return parseDump(dump);
}
