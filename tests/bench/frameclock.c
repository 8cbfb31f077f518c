// LD_PRELOAD frame clock for benchmark runs of an unmodified GL program.
//
// Environment:
//   TF_BENCH_OUT=path     where the results go (written once, when the last
//                         measured frame has been presented)
//   TF_BENCH_FRAMES=N     frames to measure (default 100, at most kMaxFrames)
//   TF_BENCH_WARMUP=K     presented frames to skip before measuring (default 10)
//   TF_BENCH_SETTLE=M     after the K frames, keep warming up until the frame
//                         time settles (settle.h), for at most M frames in
//                         all; unset or 0: exactly K warm-up frames
//   TF_BENCH_MODE=        clock      only the swap clock and the start-up marks
//                         cpu        also wall time inside every GL and SDL
//                                    call of a frame, and thread/process CPU
//                         breakdown  as cpu, plus glFinish around the feedback
//                                    pass, the draw pass and the presentation
//                         alloc      malloc-family calls per frame, with the
//                                    caller chain of each one
//   TF_BENCH_T0=ns        CLOCK_MONOTONIC of the launcher just before exec
//   TF_BENCH_TURNS=path   take turns with other programs, in blocks of
//   TF_BENCH_BLOCK=B      B measured frames: the benchmark hands out the turn
//                         through the FIFO path.go and is told through
//                         path.done when a turn ends. The first swap ends
//                         with "r" (ready) and a wait for the first turn, in
//                         which the warm-up and the first block run; every
//                         block ends with "d" and a wait for the next turn;
//                         after the last block the results are written,
//                         and one more turn lets the program end.
//
// Nothing is allocated or written while frames are measured: all records go
// into static arrays and are written out in one go at the end.
#define _GNU_SOURCE
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <unwind.h>

#include "settle.h"

typedef struct SDL_Window SDL_Window;
typedef union SDL_Event SDL_Event;
typedef void* SDL_GLContext;

enum { kModeClock, kModeCpu, kModeBreakdown, kModeAlloc };
enum { kMaxFrames = 20000, kMaxAllocRecords = 400000, kMaxDepth = 64, kMaxRanges = 64 };

static int mode = kModeClock;
static long warmup = 10;
static long settleLimit;  // TF_BENCH_SETTLE: 0, a fixed warm-up
static long wanted = 100;
static const char* outPath;

static int64_t nowNs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int64_t clockNs(clockid_t id) {
    struct timespec ts;
    clock_gettime(id, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

// ---- start-up marks ------------------------------------------------------
enum {
    kMarkLoaded,        // this library's constructor: the dynamic loader is done
    kMarkSdlInitEnter,
    kMarkSdlInitDone,
    kMarkImgInitDone,
    kMarkWindowDone,
    kMarkContextDone,
    kMarkGlewDone,
    kMarkFirstShader,   // first glCreateShader
    kMarkLastLink,      // return of the last glLinkProgram before the first draw
    kMarkFirstDraw,     // first glDrawArrays
    kMarkFirstSwapEnter,
    kMarkFirstSwapDone,
    kMarkCount
};
static const char* const markNames[kMarkCount] = {
    "loaded", "sdl_init_enter", "sdl_init_done", "img_init_done", "window_done", "context_done", "glew_done",
    "first_shader", "last_link", "first_draw", "first_swap_enter", "first_swap_done"};
static int64_t marks[kMarkCount];
static int64_t launcherT0;

static void mark(int which) {
    if (marks[which] == 0) marks[which] = nowNs();
}

// ---- per-frame records ---------------------------------------------------
static long presented;   // swaps that have returned
static long started = -1;  // `presented` at the end of the warm-up; -1 while it lasts
static int settled;        // whether the frame time settled before the limit
static struct SettleState settle;
static int64_t lastDone;   // the previous swap's return, for the warm-up's frame times
// TF_BENCH_TURNS: the FIFOs of the turns, -1 without; the block length and
// when each block's turn began.
static int turnGo = -1, turnDone = -1;
static long blockFrames;
static int64_t blockStart[kMaxFrames + 1];
static long blocksStarted;
static int measuring;    // between warm-up and the last measured frame
static int finished;
static int64_t swapDone[kMaxFrames + 1];
// cpu and breakdown modes
static int64_t insideNs[kMaxFrames + 1];   // wall time inside GL and SDL calls
static long callCount[kMaxFrames + 1];     // wrapped calls
static int64_t threadCpu[kMaxFrames + 1];  // main thread CPU at the end of the frame
static int64_t procCpu[kMaxFrames + 1];    // process CPU (all threads) at the end of the frame
static int64_t feedbackNs[kMaxFrames + 1];
static int64_t drawNs[kMaxFrames + 1];
static int64_t presentNs[kMaxFrames + 1];
static int64_t insideAcc;
static long callAcc;
static int usesInFrame;   // glUseProgram calls since the last swap
static int64_t feedbackStart, drawStart;
static int64_t currentFeedback, currentDraw;  // the passes of the frame being drawn
static int64_t clockCostNs;  // one clock_gettime, measured at load

// alloc mode
enum { kMalloc, kCalloc, kRealloc, kAligned, kFree, kKinds };
static const char* const kindNames[kKinds] = {"malloc", "calloc", "realloc", "aligned", "free"};
static long allocMain[kKinds];
static long allocOther[kKinds];
// Per call: who asked (the first return address outside the allocator,
// libc, libstdc++, libgcc and this library) and the program's own call that
// led there (the first return address inside the main executable).
struct AllocRecord {
    int kind;
    void* asker;
    void* site;
};
static struct AllocRecord records[kMaxAllocRecords];
static long recordCount;
static long recordsDropped;
static pid_t mainThread;
static __thread int inHook;

static int trackingCalls(void) { return mode == kModeCpu || mode == kModeBreakdown; }

static void (*realFinish)(void);
static void finish(void) {
    if (!realFinish) realFinish = (void (*)(void))next("glFinish");
    realFinish();
}

static void writeResults(void);
static int collectRanges(struct dl_phdr_info* info, size_t size, void* arg);

__attribute__((constructor)) static void loadFrameClock(void) {
    mark(kMarkLoaded);
    const char* value = getenv("TF_BENCH_MODE");
    if (value && strcmp(value, "cpu") == 0) mode = kModeCpu;
    if (value && strcmp(value, "breakdown") == 0) mode = kModeBreakdown;
    if (value && strcmp(value, "alloc") == 0) mode = kModeAlloc;
    if ((value = getenv("TF_BENCH_FRAMES")) && *value) wanted = strtol(value, NULL, 10);
    if ((value = getenv("TF_BENCH_WARMUP")) && *value) warmup = strtol(value, NULL, 10);
    if ((value = getenv("TF_BENCH_SETTLE")) && *value) settleLimit = strtol(value, NULL, 10);
    if ((value = getenv("TF_BENCH_T0")) && *value) launcherT0 = strtoll(value, NULL, 10);
    if (wanted < 1) wanted = 1;
    if (wanted > kMaxFrames) wanted = kMaxFrames;
    outPath = getenv("TF_BENCH_OUT");
    if ((value = getenv("TF_BENCH_TURNS")) && *value) {
        char path[4200];
        snprintf(path, sizeof path, "%s.go", value);
        turnGo = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        snprintf(path, sizeof path, "%s.done", value);
        turnDone = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if ((value = getenv("TF_BENCH_BLOCK")) && *value) blockFrames = strtol(value, NULL, 10);
        if (turnGo < 0 || turnDone < 0 || blockFrames < 1) turnGo = turnDone = -1;
    }
    mainThread = getpid();
    // The cost of one clock reading, to correct the time outside GL calls
    // for the readings the wrappers themselves add.
    int64_t best = INT64_MAX;
    for (int round = 0; round < 50; ++round) {
        const int64_t a = nowNs();
        for (int i = 0; i < 100; ++i) nowNs();
        const int64_t cost = (nowNs() - a) / 101;
        if (cost < best) best = cost;
    }
    clockCostNs = best;
    if (mode == kModeAlloc) dl_iterate_phdr(collectRanges, NULL);
}

// Ends this program's turn with `signal` and waits for the next one. Should
// the benchmark be gone, the program goes on after ten minutes.
static void takeTurns(char signal) {
    if (turnDone < 0) return;
    if (write(turnDone, &signal, 1) != 1) return;
    struct pollfd go = {turnGo, POLLIN, 0};
    char byte;
    while (poll(&go, 1, 600000) == 1 && read(turnGo, &byte, 1) != 1) {
    }
}

// ---- the swap: frame boundaries -----------------------------------------
void SDL_GL_SwapWindow(SDL_Window* window) {
    static void (*real)(SDL_Window*);
    if (!real) real = (void (*)(SDL_Window*))next("SDL_GL_SwapWindow");
    mark(kMarkFirstSwapEnter);
    int64_t enter = nowNs();
    if (mode == kModeBreakdown) {
        // The draw pass ends where the presentation starts.
        finish();
        const int64_t drawEnd = nowNs();
        currentDraw = drawStart ? drawEnd - drawStart : 0;
        drawStart = 0;
        enter = drawEnd;
    }
    real(window);
    if (mode == kModeBreakdown) finish();
    const int64_t done = nowNs();
    mark(kMarkFirstSwapDone);
    if (finished) return;
    ++presented;
    if (presented == 1 && turnDone >= 0) {
        // Ready; the warm-up waits for the first turn.
        takeTurns('r');
        blockStart[blocksStarted++] = lastDone = nowNs();
        return;
    }
    if (started < 0) {
        const int flat = presented > 1 && settleAdd(&settle, done - lastDone);
        if (presented >= warmup && (settleLimit <= 0 || flat || presented >= settleLimit)) {
            started = presented;
            settled = settleLimit > 0 && flat;
        }
    }
    lastDone = done;
    // Frame 0 of the record is the last warm-up frame: its end starts the first measured frame.
    const long index = started < 0 ? -1 : presented - started;
    if (index >= 0 && index <= wanted) {
        swapDone[index] = done;
        // The process's CPU time (the driver's threads included) in every
        // mode: under a loaded machine it varies less than the wall clock.
        procCpu[index] = clockNs(CLOCK_PROCESS_CPUTIME_ID);
        if (trackingCalls()) {
            insideNs[index] = insideAcc + (done - enter);
            callCount[index] = callAcc + 1;
            threadCpu[index] = clockNs(CLOCK_THREAD_CPUTIME_ID);
        }
        if (mode == kModeBreakdown) {
            feedbackNs[index] = currentFeedback;
            drawNs[index] = currentDraw;
            presentNs[index] = done - enter;
        }
        measuring = index < wanted;
    }
    // The CPU clock readings above are system calls: they count as time
    // inside the libraries of the next frame, not as the program's.
    insideAcc = trackingCalls() ? nowNs() - done : 0;
    callAcc = 0;
    usesInFrame = 0;
    currentFeedback = currentDraw = 0;
    if (index == wanted) {
        finished = 1;
        measuring = 0;
        writeResults();
        takeTurns('d');
    } else if (turnDone >= 0 && index > 0 && index % blockFrames == 0) {
        takeTurns('d');
        blockStart[blocksStarted++] = nowNs();
    }
}

// ---- GL and SDL calls of a frame -----------------------------------------
// Each wrapper adds its wall time to the frame's time inside the libraries.
#define TIMED(call)                                  \
    do {                                             \
        if (trackingCalls()) {                       \
            const int64_t start_ = nowNs();          \
            call;                                    \
            insideAcc += nowNs() - start_;           \
            ++callAcc;                               \
        } else {                                     \
            call;                                    \
        }                                            \
    } while (0)

#define TIMED_RESULT(type, call)                     \
    type result_;                                    \
    TIMED(result_ = call);                           \
    return result_

int SDL_Init(uint32_t flags) {
    static int (*real)(uint32_t);
    if (!real) real = (int (*)(uint32_t))next("SDL_Init");
    mark(kMarkSdlInitEnter);
    const int result = real(flags);
    mark(kMarkSdlInitDone);
    return result;
}

int IMG_Init(int flags) {
    static int (*real)(int);
    if (!real) real = (int (*)(int))next("IMG_Init");
    const int result = real(flags);
    mark(kMarkImgInitDone);
    return result;
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, uint32_t flags) {
    static SDL_Window* (*real)(const char*, int, int, int, int, uint32_t);
    if (!real) real = (SDL_Window * (*)(const char*, int, int, int, int, uint32_t)) next("SDL_CreateWindow");
    SDL_Window* result = real(title, x, y, w, h, flags);
    mark(kMarkWindowDone);
    return result;
}

SDL_GLContext SDL_GL_CreateContext(SDL_Window* window) {
    static SDL_GLContext (*real)(SDL_Window*);
    if (!real) real = (SDL_GLContext(*)(SDL_Window*))next("SDL_GL_CreateContext");
    SDL_GLContext result = real(window);
    mark(kMarkContextDone);
    return result;
}

GLenum glewInit(void) {
    static GLenum (*real)(void);
    if (!real) real = (GLenum(*)(void))next("glewInit");
    const GLenum result = real();
    mark(kMarkGlewDone);
    return result;
}

int SDL_PollEvent(SDL_Event* event) {
    static int (*real)(SDL_Event*);
    if (!real) real = (int (*)(SDL_Event*))next("SDL_PollEvent");
    TIMED_RESULT(int, real(event));
}

void SDL_GetWindowSize(SDL_Window* window, int* w, int* h) {
    static void (*real)(SDL_Window*, int*, int*);
    if (!real) real = (void (*)(SDL_Window*, int*, int*))next("SDL_GetWindowSize");
    TIMED(real(window, w, h));
}

uint32_t SDL_GetTicks(void) {
    static uint32_t (*real)(void);
    if (!real) real = (uint32_t(*)(void))next("SDL_GetTicks");
    TIMED_RESULT(uint32_t, real());
}

void glDrawArrays(GLenum primitive, GLint first, GLsizei count) {
    static void (*real)(GLenum, GLint, GLsizei);
    if (!real) real = (void (*)(GLenum, GLint, GLsizei))next("glDrawArrays");
    mark(kMarkFirstDraw);
    TIMED(real(primitive, first, count));
}

void glClear(GLbitfield mask) {
    static void (*real)(GLbitfield);
    if (!real) real = (void (*)(GLbitfield))next("glClear");
    if (mode == kModeBreakdown && measuring) {
        // The draw pass starts with the clear; everything before it is done.
        finish();
        drawStart = nowNs();
    }
    TIMED(real(mask));
}

void glFlush(void) {
    static void (*real)(void);
    if (!real) real = (void (*)(void))next("glFlush");
    TIMED(real());
    if (mode == kModeBreakdown && measuring && feedbackStart) {
        // The feedback pass ends with its flush: wait for the capture.
        finish();
        currentFeedback = nowNs() - feedbackStart;
        feedbackStart = 0;
    }
}

void glEnable(GLenum cap) {
    static void (*real)(GLenum);
    if (!real) real = (void (*)(GLenum))next("glEnable");
    TIMED(real(cap));
}

void glDisable(GLenum cap) {
    static void (*real)(GLenum);
    if (!real) real = (void (*)(GLenum))next("glDisable");
    TIMED(real(cap));
}

void glBindTexture(GLenum target, GLuint texture) {
    static void (*real)(GLenum, GLuint);
    if (!real) real = (void (*)(GLenum, GLuint))next("glBindTexture");
    TIMED(real(target, texture));
}

// Entry points past OpenGL 1.1 reach the program through GLEW, which looks
// them up with glXGetProcAddressARB: it gets these wrappers instead.
static PFNGLUSEPROGRAMPROC realUseProgram;
static PFNGLUNIFORM1FPROC realUniform1f;
static PFNGLUNIFORM2FPROC realUniform2f;
static PFNGLUNIFORM4FPROC realUniform4f;
static PFNGLBINDBUFFERPROC realBindBuffer;
static PFNGLBINDBUFFERBASEPROC realBindBufferBase;
static PFNGLENABLEVERTEXATTRIBARRAYPROC realEnableAttrib;
static PFNGLDISABLEVERTEXATTRIBARRAYPROC realDisableAttrib;
static PFNGLVERTEXATTRIBPOINTERPROC realAttribPointer;
static PFNGLBEGINTRANSFORMFEEDBACKPROC realBeginFeedback;
static PFNGLENDTRANSFORMFEEDBACKPROC realEndFeedback;
static PFNGLCREATESHADERPROC realCreateShader;
static PFNGLLINKPROGRAMPROC realLinkProgram;

static void APIENTRY wrapUseProgram(GLuint program) {
    if (usesInFrame++ == 0 && mode == kModeBreakdown && measuring) {
        // The feedback pass starts with the frame's first program change.
        finish();
        feedbackStart = nowNs();
    }
    TIMED(realUseProgram(program));
}
static void APIENTRY wrapUniform1f(GLint l, GLfloat a) { TIMED(realUniform1f(l, a)); }
static void APIENTRY wrapUniform2f(GLint l, GLfloat a, GLfloat b) { TIMED(realUniform2f(l, a, b)); }
static void APIENTRY wrapUniform4f(GLint l, GLfloat a, GLfloat b, GLfloat c, GLfloat d) {
    TIMED(realUniform4f(l, a, b, c, d));
}
static void APIENTRY wrapBindBuffer(GLenum t, GLuint b) { TIMED(realBindBuffer(t, b)); }
static void APIENTRY wrapBindBufferBase(GLenum t, GLuint i, GLuint b) { TIMED(realBindBufferBase(t, i, b)); }
static void APIENTRY wrapEnableAttrib(GLuint i) { TIMED(realEnableAttrib(i)); }
static void APIENTRY wrapDisableAttrib(GLuint i) { TIMED(realDisableAttrib(i)); }
static void APIENTRY wrapAttribPointer(GLuint i, GLint n, GLenum t, GLboolean norm, GLsizei s, const void* p) {
    TIMED(realAttribPointer(i, n, t, norm, s, p));
}
static void APIENTRY wrapBeginFeedback(GLenum p) { TIMED(realBeginFeedback(p)); }
static void APIENTRY wrapEndFeedback(void) { TIMED(realEndFeedback()); }
static GLuint APIENTRY wrapCreateShader(GLenum type) {
    mark(kMarkFirstShader);
    return realCreateShader(type);
}
static void APIENTRY wrapLinkProgram(GLuint program) {
    realLinkProgram(program);
    if (marks[kMarkFirstDraw] == 0) marks[kMarkLastLink] = nowNs();
}

typedef void (*GLProc)(void);
static GLProc substitute(const char* name, GLProc real) {
    if (real == NULL) return NULL;
#define TF_WRAP(glName, store, wrapper)         \
    if (strcmp(name, glName) == 0) {            \
        store = (__typeof__(store))real;        \
        return (GLProc)wrapper;                 \
    }
    TF_WRAP("glCreateShader", realCreateShader, wrapCreateShader)
    TF_WRAP("glLinkProgram", realLinkProgram, wrapLinkProgram)
    TF_WRAP("glUseProgram", realUseProgram, wrapUseProgram)
    TF_WRAP("glUniform1f", realUniform1f, wrapUniform1f)
    TF_WRAP("glUniform2f", realUniform2f, wrapUniform2f)
    TF_WRAP("glUniform4f", realUniform4f, wrapUniform4f)
    TF_WRAP("glBindBuffer", realBindBuffer, wrapBindBuffer)
    TF_WRAP("glBindBufferBase", realBindBufferBase, wrapBindBufferBase)
    TF_WRAP("glEnableVertexAttribArray", realEnableAttrib, wrapEnableAttrib)
    TF_WRAP("glDisableVertexAttribArray", realDisableAttrib, wrapDisableAttrib)
    TF_WRAP("glVertexAttribPointer", realAttribPointer, wrapAttribPointer)
    TF_WRAP("glBeginTransformFeedback", realBeginFeedback, wrapBeginFeedback)
    TF_WRAP("glEndTransformFeedback", realEndFeedback, wrapEndFeedback)
#undef TF_WRAP
    return real;
}

GLProc glXGetProcAddressARB(const GLubyte* name) {
    static GLProc (*real)(const GLubyte*);
    if (!real) real = (GLProc(*)(const GLubyte*))next("glXGetProcAddressARB");
    return substitute((const char*)name, real(name));
}

GLProc glXGetProcAddress(const GLubyte* name) {
    static GLProc (*real)(const GLubyte*);
    if (!real) real = (GLProc(*)(const GLubyte*))next("glXGetProcAddress");
    return substitute((const char*)name, real(name));
}

// ---- allocation counting -------------------------------------------------
extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

// Address ranges of loaded code, taken once at load time (alloc mode only).
struct Range {
    uintptr_t start, end;
};
static struct Range skipRanges[kMaxRanges], mainRanges[kMaxRanges];
static int skipCount, mainCount;

static int inRanges(const struct Range* ranges, int count, uintptr_t address) {
    for (int i = 0; i < count; ++i)
        if (address >= ranges[i].start && address < ranges[i].end) return 1;
    return 0;
}

static int collectRanges(struct dl_phdr_info* info, size_t size, void* arg) {
    (void)size;
    (void)arg;
    const char* name = info->dlpi_name ? info->dlpi_name : "";
    const int isMain = name[0] == '\0';
    const int isSkipped = strstr(name, "libc.so") || strstr(name, "libstdc++.so") || strstr(name, "libgcc_s.so") ||
                          strstr(name, "tfbenchclock.so");
    if (!isMain && !isSkipped) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD || !(ph->p_flags & PF_X)) continue;
        struct Range range = {info->dlpi_addr + ph->p_vaddr, info->dlpi_addr + ph->p_vaddr + ph->p_memsz};
        if (isMain && mainCount < kMaxRanges) mainRanges[mainCount++] = range;
        if (isSkipped && skipCount < kMaxRanges) skipRanges[skipCount++] = range;
    }
    return 0;
}

struct Unwinding {
    struct AllocRecord* record;
    int depth;
};

static _Unwind_Reason_Code collectFrame(struct _Unwind_Context* context, void* arg) {
    struct Unwinding* state = arg;
    const uintptr_t ip = _Unwind_GetIP(context);
    if (++state->depth > kMaxDepth || ip == 0) return _URC_END_OF_STACK;
    if (inRanges(skipRanges, skipCount, ip) && !inRanges(mainRanges, mainCount, ip)) return _URC_NO_REASON;
    if (!state->record->asker) state->record->asker = (void*)ip;
    if (inRanges(mainRanges, mainCount, ip)) {
        state->record->site = (void*)ip;
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

static void countAllocation(int kind) {
    if (mode != kModeAlloc || !measuring || inHook) return;
    inHook = 1;
    const int onMain = syscall(SYS_gettid) == mainThread;
    // Frees are only counted: libgcc frees while holding the lock that its
    // unwinder needs (deregistering JIT code frames), so no chain for them.
    if (onMain && kind == kFree) {
        __atomic_add_fetch(&allocMain[kind], 1, __ATOMIC_RELAXED);
    } else if (onMain) {
        __atomic_add_fetch(&allocMain[kind], 1, __ATOMIC_RELAXED);
        const long slot = __atomic_fetch_add(&recordCount, 1, __ATOMIC_RELAXED);
        if (slot < kMaxAllocRecords) {
            struct Unwinding state = {&records[slot], 0};
            records[slot].kind = kind;
            records[slot].asker = records[slot].site = NULL;
            _Unwind_Backtrace(collectFrame, &state);
        } else {
            __atomic_add_fetch(&recordsDropped, 1, __ATOMIC_RELAXED);
        }
    } else {
        __atomic_add_fetch(&allocOther[kind], 1, __ATOMIC_RELAXED);
    }
    inHook = 0;
}

void* malloc(size_t size) {
    countAllocation(kMalloc);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    countAllocation(kCalloc);
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, size_t size) {
    countAllocation(kRealloc);
    return __libc_realloc(pointer, size);
}

void free(void* pointer) {
    if (pointer) countAllocation(kFree);
    __libc_free(pointer);
}

void* memalign(size_t alignment, size_t size) {
    countAllocation(kAligned);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation(kAligned);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    countAllocation(kAligned);
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == NULL && size != 0) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}

// ---- results -------------------------------------------------------------
static void writeResults(void) {
    if (!outPath) return;
    // Written under a temporary name: the launcher waits for the final one.
    char temp[4200];
    snprintf(temp, sizeof temp, "%s.tmp", outPath);
    FILE* out = fopen(temp, "w");
    if (!out) return;
    fprintf(out, "mode %d\nframes %ld\nwarmup %ld\nclock_cost_ns %lld\n", mode, wanted, warmup,
            (long long)clockCostNs);
    fprintf(out, "warmup_used %ld settled %d\n", turnDone >= 0 ? started - 1 : started, settled);
    for (long b = 0; b < blocksStarted; ++b) fprintf(out, "block_start %ld %lld\n", b, (long long)blockStart[b]);
    fprintf(out, "mark launcher %lld\n", (long long)launcherT0);
    for (int i = 0; i < kMarkCount; ++i) fprintf(out, "mark %s %lld\n", markNames[i], (long long)marks[i]);
    for (long i = 0; i <= wanted; ++i) {
        fprintf(out, "frame %ld %lld", i, (long long)swapDone[i]);
        if (trackingCalls())
            fprintf(out, " inside %lld calls %ld thread %lld process %lld", (long long)insideNs[i], callCount[i],
                    (long long)threadCpu[i], (long long)procCpu[i]);
        else
            fprintf(out, " process %lld", (long long)procCpu[i]);
        if (mode == kModeBreakdown)
            fprintf(out, " feedback %lld draw %lld present %lld", (long long)feedbackNs[i], (long long)drawNs[i],
                    (long long)presentNs[i]);
        fputc('\n', out);
    }
    if (mode == kModeAlloc) {
        for (int k = 0; k < kKinds; ++k)
            fprintf(out, "alloc %s main %ld other %ld\n", kindNames[k], allocMain[k], allocOther[k]);
        fprintf(out, "alloc_records %ld dropped %ld\n", recordCount < kMaxAllocRecords ? recordCount : kMaxAllocRecords,
                recordsDropped);
        const long count = recordCount < kMaxAllocRecords ? recordCount : kMaxAllocRecords;
        for (long r = 0; r < count; ++r) {
            // "chain KIND ASKER SITE": modules with offsets from their load address.
            fprintf(out, "chain %s", kindNames[records[r].kind]);
            void* const addresses[2] = {records[r].asker, records[r].site};
            for (int a = 0; a < 2; ++a) {
                Dl_info info;
                // A return address points past the call: look up the call itself.
                if (addresses[a] && dladdr((char*)addresses[a] - 1, &info) && info.dli_fname)
                    fprintf(out, " %s+0x%lx(%s)", info.dli_fname,
                            (unsigned long)((char*)addresses[a] - (char*)info.dli_fbase),
                            info.dli_sname ? info.dli_sname : "?");
                else
                    fprintf(out, " ?+0x0(?)");
            }
            fputc('\n', out);
        }
    }
    fclose(out);
    rename(temp, outPath);
}
