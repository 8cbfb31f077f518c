// Output capture for the library tests: standard output of a call made in
// this process, and the whole fate of a call made in a forked child.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "testsupport.h"

// What a call made in this process wrote, taken at the file-descriptor
// level (std::cout, printf and anything the driver prints land in temporary
// files): `out` is what had reached fd 1 when the call returned (so only
// flushed text counts), `pending` what a flush afterwards still added, `err`
// what reached fd 2. Both std::cout and stdio are flushed before the call,
// so nothing from before crosses the boundary.
struct Captured {
    std::string out, pending, err;
};

inline std::string readWhole(FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

inline Captured capture(const std::function<void()>& call) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* outFile = std::tmpfile();
    FILE* errFile = std::tmpfile();
    if (outFile == nullptr || errFile == nullptr) throw std::runtime_error("tmpfile failed");
    const int savedOut = dup(1), savedErr = dup(2);
    if (savedOut < 0 || savedErr < 0 || dup2(fileno(outFile), 1) < 0 || dup2(fileno(errFile), 2) < 0)
        throw std::runtime_error("cannot redirect standard output and error");
    Captured c;
    // Restores fds 1 and 2 also when the call throws.
    struct Restore {
        int out, err;
        ~Restore() {
            std::cout.flush();
            std::cerr.flush();
            std::fflush(stdout);
            std::fflush(stderr);
            dup2(out, 1);
            dup2(err, 2);
            close(out);
            close(err);
        }
    };
    {
        Restore restore{savedOut, savedErr};
        call();
        c.out = readWhole(outFile);
    }
    c.pending = readWhole(outFile).substr(c.out.size());
    c.err = readWhole(errFile);
    std::fclose(outFile);
    std::fclose(errFile);
    if (!std::cout.good()) {
        std::cout.clear();
        throw std::runtime_error("std::cout went bad during the capture");
    }
    return c;
}

// Everything `body` writes to standard output, flushed or not.
inline std::string captureStdout(const std::function<void()>& body) {
    const Captured c = capture(body);
    return c.out + c.pending;
}

// How a call made in a forked child ended.
struct ChildRun {
    bool ended = false;     // false: still running after the time limit, then killed
    bool signalled = false;
    int signal = 0;         // the terminating signal when `signalled`
    int exitStatus = -1;    // the exit status otherwise
    std::string out;        // its standard output
    std::string err;        // its standard error
};

// Forks; the child sends its standard output and error into files, runs
// `body` and, should `body` return, exits with status 0. The child shares
// this process's GL context (the fork copies it), so GL state made here is
// visible to it. It leaves through _exit or a signal only, so this process's
// exit handlers (the Xvfb clean-up) never run in it.
inline ChildRun runInChild(const std::function<void()>& body, double seconds = 60) {
    static int counter = 0;
    const std::string base = tempDir() + "/fork-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    const std::string outPath = base + ".out", errPath = base + ".err";
    std::cout.flush();
    std::fflush(stdout);
    std::cerr.flush();
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);  // an expected abort needs no core file
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        body();
        std::cout.flush();
        std::fflush(stdout);
        _exit(0);
    }
    ChildRun run;
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            run.out = readFile(outPath);
            run.err = readFile(errPath);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.ended = true;
    run.signalled = WIFSIGNALED(status);
    run.signal = run.signalled ? WTERMSIG(status) : 0;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    return run;
}

// A printable form of a text with its control characters made visible, for
// failure messages about exact output.
inline std::string visible(const std::string& text) {
    std::string shown;
    for (char c : text) {
        switch (c) {
            case '\n': shown += "\\n"; break;
            case '\t': shown += "\\t"; break;
            case '\r': shown += "\\r"; break;
            case '\v': shown += "\\v"; break;
            case '\f': shown += "\\f"; break;
            default: shown += c;
        }
    }
    return "\"" + shown + "\"";
}
