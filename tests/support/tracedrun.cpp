/*
 * Starts the program under the tracer and later reads its trace back as parsed calls.
 * startTracedRun comes first: dumpTrace takes the directory and trace path from the TracedRun it
 * returns.
 */
#include "tracedrun.h"

#include "effect.h"

#include <sys/stat.h>

#include <chrono>

#include "effect.h"
#include "programrun.h"

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TracedRun startTracedRun(const std::string& display, const std::map<std::string, std::string>& env,
                         double windowSeconds) {
    static int counter = 0;
    TracedRun run;
    run.display = display;
    // The counter gives runs of one process separate directories, trace-1 then trace-2, so that
    // they do not overwrite each other's run.trace.
    run.dir = tempDir() + "/trace-" + std::to_string(++counter);
    mkdir(run.dir.c_str(), 0755);
    run.tracePath = run.dir + "/run.trace";
    std::map<std::string, std::string> childEnv = env;
    // Set after the copy, so it replaces a DISPLAY entry in `env`.
    childEnv["DISPLAY"] = display;
    run.startSeconds = nowSeconds();
    std::vector<std::string> argv;
    traceUnderApitrace(run.tracePath, &argv, &childEnv);
    argv.push_back(programPath());
    run.child = spawn(argv, childEnv);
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
