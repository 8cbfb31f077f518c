// The image of a live frame of the real program, read by the probe from the
// back buffer just before the swap with the clock held at 0, against a frame
// rasterised on the CPU from the double-precision model.
//
// Multisampling. The context report says "4 msaa-samples", yet on this
// driver the back buffer as read shows each 1-pixel point as exactly one
// pixel in the point's full colour, with no partly covered pixels (and
// triangle edges are not smoothed either): the window behaves as if it had
// one sample per pixel, at (0.375, 0.875) within the pixel rather than at its
// centre. OnePixelPointsUnderFourTimesMultisampling checks this with the
// program's own framebuffer request, since the coverage comparison below
// counts lit pixels and relies on it; a driver that resolves four samples
// would fail that test first and point here.
//
// Comparison. Single precision moves about a tenth of the 50,000 points by a
// pixel or more against the model (see render_shader_test.cpp), and the
// context asks for 4x multisampling, under which a 1-pixel point may cover
// samples of up to four pixels. A pixel-by-pixel comparison is therefore
// replaced by one over 16 x 16 blocks: the number of lit pixels per block
// (coverage) and the mean colour of the lit pixels per block. A wrong
// rotation or aspect moves points across many blocks; a wrong colour changes
// the block means.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "gpucapture.h"
#include "effect.h"
#include "images.h"
#include "render_model.h"
#include "programrun.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720, kBlock = 16;
const std::array<double, 3> kClear = {0.098, 0.098, 0.12};

Image readImage(const std::string& path) {
    Image image;
    image.rgb = readPpm(path, &image.width, &image.height);
    return image;
}

void writeImage(const Image& image, const std::string& path) { writePpm(path, image.rgb, image.width, image.height); }

bool isBackground(const unsigned char* p, const unsigned char* bg) {
    return std::abs(p[0] - bg[0]) <= 1 && std::abs(p[1] - bg[1]) <= 1 && std::abs(p[2] - bg[2]) <= 1;
}

struct BlockComparison {
    double coverage;   // sum |lit pixels actual - expected| over blocks / expected lit pixels
    double colour;     // mean over blocks with enough lit pixels of the largest channel difference of the means
    int colourBlocks;  // blocks compared for colour
    long litActual, litExpected;
};

BlockComparison compareBlocks(const Image& actual, const Image& expected) {
    const unsigned char* bg = expected.at(0, 0);
    unsigned char background[3] = {bg[0], bg[1], bg[2]};
    BlockComparison r{0, 0, 0, 0, 0};
    double coverageDiff = 0, colourSum = 0;
    for (int by = 0; by < kHeight / kBlock; ++by)
        for (int bx = 0; bx < kWidth / kBlock; ++bx) {
            long lit[2] = {0, 0};
            double sum[2][3] = {};
            for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
                for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
                    const Image* images[2] = {&actual, &expected};
                    for (int k = 0; k < 2; ++k) {
                        const unsigned char* p = images[k]->at(x, y);
                        if (isBackground(p, background)) continue;
                        ++lit[k];
                        for (int c = 0; c < 3; ++c) sum[k][c] += p[c];
                    }
                }
            r.litActual += lit[0];
            r.litExpected += lit[1];
            coverageDiff += std::abs(lit[0] - lit[1]);
            if (lit[0] >= 8 && lit[1] >= 8) {
                double worst = 0;
                for (int c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(sum[0][c] / lit[0] - sum[1][c] / lit[1]));
                colourSum += worst;
                ++r.colourBlocks;
            }
        }
    r.coverage = coverageDiff / std::max(1L, r.litExpected);
    r.colour = r.colourBlocks ? colourSum / r.colourBlocks : 255.0;
    return r;
}

Image difference(const Image& a, const Image& b) {
    Image d = a;
    for (size_t k = 0; k < d.rgb.size(); ++k) d.rgb[k] = static_cast<unsigned char>(std::abs(a.rgb[k] - b.rgb[k]));
    return d;
}

// The live frames and the program's report, from one run.
struct LiveRun {
    Image frame1, frame2;
    std::string report;
    int status = -1;
};

const LiveRun& liveRun() {
    static LiveRun run;
    static bool done = false;
    if (done) return run;
    done = true;
    RunOptions options;
    options.records = "";
    options.state = false;
    options.grabFrames = 2;
    options.env["TF_PROBE_TICKS_FIXED"] = "0";
    options.tag = "live-frame";
    ProgramRun program(options);
    // The log line of frame 2 follows its grab.
    program.waitForFrames(2, 120);
    program.close(30);
    run.status = program.waitForEnd(60);
    run.report = program.output();
    const std::string dir = program.dir;
    run.frame1 = readImage(dir + "/frame-1.ppm");
    run.frame2 = readImage(dir + "/frame-2.ppm");
    if (run.frame1.width > 0) {
        writeImage(run.frame1, dir + "/frame-1-copy.ppm");
        ppmToPng(dir + "/frame-1-copy.ppm", PIPELINE_FRAME_PNG);
        std::printf("live frame saved as %s\n", PIPELINE_FRAME_PNG);
    }
    return run;
}

// Saves actual, expected and their difference for a failed comparison.
std::string saveMismatch(const std::string& name, const Image& actual, const Image& expected) {
    shell(std::string("mkdir -p '") + PIPELINE_MISMATCH_DIR + "'");
    const std::string base = std::string(PIPELINE_MISMATCH_DIR) + "/" + name;
    writeImage(actual, base + "-actual.ppm");
    writeImage(expected, base + "-expected.ppm");
    writeImage(difference(actual, expected), base + "-difference.ppm");
    std::string paths;
    for (const char* kind : {"-actual", "-expected", "-difference"})
        paths += "\n  " + ppmToPng(base + kind + ".ppm", base + kind + ".png");
    return paths;
}

// Thresholds, from the measured figures (printed by the tests) with margin:
// the model's own frame differs from the live one by about 0.06 in coverage
// and 2 levels in colour; the altered models by 0.6 and 15 levels or more.
constexpr double kCoverageLimit = 0.2;
constexpr double kColourLimit = 6.0;

TEST(LiveFrame, MatchesTheModelFrame) {
#if TF_GLES
    GTEST_SKIP() << "OpenGL ES build: points take the render shader's gl_PointSize there (1/z pixels), "
                    "while the model rasterises desktop GL's 1-pixel points";
#endif
    const LiveRun& run = liveRun();
    EXPECT_EQ(run.status, 0) << "exit status";
    ASSERT_EQ(run.frame1.width, kWidth) << "no frame grabbed; stdout:\n" << run.report;
    ASSERT_EQ(run.frame1.height, kHeight);
    const size_t msaa = run.report.find("msaa-samples");
    std::printf("context report: %s\n",
                msaa == std::string::npos ? "(no multisample line)"
                                          : run.report.substr(run.report.rfind('\n', msaa) + 1,
                                                              run.report.find('\n', msaa) - run.report.rfind('\n', msaa) - 1)
                                                .c_str());
    const Image expected = rasteriseFrame(0.0, 50000, kWidth, kHeight, kClear);
    const BlockComparison c = compareBlocks(run.frame1, expected);
    std::printf("model frame: coverage difference %.3f, colour difference %.2f levels over %d blocks, lit pixels "
                "live %ld model %ld\n",
                c.coverage, c.colour, c.colourBlocks, c.litActual, c.litExpected);
    const bool ok = c.coverage < kCoverageLimit && c.colour < kColourLimit;
    EXPECT_TRUE(ok) << "live frame against the model: coverage difference " << c.coverage << " (limit "
                    << kCoverageLimit << "), colour difference " << c.colour << " (limit " << kColourLimit << ")"
                    << (ok ? "" : saveMismatch("model", run.frame1, expected));
    // The background is the clear colour.
    const unsigned char* corner = run.frame1.at(0, 0);
    EXPECT_EQ(int(corner[0]), 25);
    EXPECT_EQ(int(corner[1]), 25);
    EXPECT_EQ(int(corner[2]), 31);
}

TEST(LiveFrame, SecondFrameAtTheSameTimeIsTheSame) {
#if TF_GLES
    GTEST_SKIP() << "OpenGL ES build: the probe reads the back buffer with glReadPixels(GL_RGB), which ES refuses "
                    "(only GL_RGBA is guaranteed), so the grabbed frames are not the frames drawn";
#endif
    const LiveRun& run = liveRun();
    ASSERT_EQ(run.frame1.width, kWidth);
    ASSERT_EQ(run.frame2.width, kWidth);
    long differing = 0;
    for (size_t k = 0; k < run.frame1.rgb.size(); ++k) differing += run.frame1.rgb[k] != run.frame2.rgb[k];
    EXPECT_EQ(differing, 0) << "bytes differing between frames 1 and 2 (both at time 0)";
}

// Negative controls: frames rasterised from deliberately altered models must
// not pass the comparison against the live frame.
struct Alteration {
    const char* name;
    ModelVariant variant;
};

void PrintTo(const Alteration& a, std::ostream* os) { *os << a.name; }

class AlteredModel : public ::testing::TestWithParam<Alteration> {};

TEST_P(AlteredModel, DoesNotMatchTheLiveFrame) {
#if TF_GLES
    GTEST_SKIP() << "OpenGL ES build: points take the render shader's gl_PointSize there (1/z pixels), "
                    "while the model rasterises desktop GL's 1-pixel points";
#endif
    const LiveRun& run = liveRun();
    ASSERT_EQ(run.frame1.width, kWidth);
    const Image wrong = rasteriseFrame(0.0, 50000, kWidth, kHeight, kClear, GetParam().variant);
    const BlockComparison c = compareBlocks(run.frame1, wrong);
    std::printf("%s: coverage difference %.3f, colour difference %.2f levels over %d blocks\n", GetParam().name,
                c.coverage, c.colour, c.colourBlocks);
    EXPECT_FALSE(c.coverage < kCoverageLimit && c.colour < kColourLimit)
        << GetParam().name << " passes the comparison: coverage " << c.coverage << ", colour " << c.colour;
}

ModelVariant rotated() {
    ModelVariant v;
    v.rotationSign = -1.0;
    return v;
}
ModelVariant withoutAspect() {
    ModelVariant v;
    v.aspect = false;
    return v;
}
ModelVariant redBlueSwapped() {
    ModelVariant v;
    v.swapRedBlue = true;
    return v;
}

INSTANTIATE_TEST_SUITE_P(Controls, AlteredModel,
                         ::testing::Values(Alteration{"rotations turned the other way", rotated()},
                                           Alteration{"no aspect factor", withoutAspect()},
                                           Alteration{"red and blue exchanged", redBlueSwapped()}),
                         [](const ::testing::TestParamInfo<Alteration>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A window with the program's framebuffer request, one point at a time at
// sub-pixel positions: each lights exactly one pixel in full colour.
TEST(Multisampling, OnePixelPointsUnderFourTimesMultisampling) {
    const std::string display = startXvfb(640, 480);
    setenv("DISPLAY", display.c_str(), 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 4);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_Window* window = SDL_CreateWindow("points", 0, 0, 64, 64, SDL_WINDOW_OPENGL);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    SDL_GLContext context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ASSERT_EQ(glewInit(), static_cast<GLenum>(GLEW_OK));
    GLint samples = 0;
    glGetIntegerv(GL_SAMPLES, &samples);
    std::printf("GL_SAMPLES of the window: %d\n", samples);

    static const char* vs = "#version 300 es\nprecision highp float;\nin vec2 p;\n"
                            "void main() { gl_Position = vec4(p, 0.0, 1.0); }\n";
    static const char* fs = "#version 300 es\nprecision highp float;\nout vec4 c;\n"
                            "void main() { c = vec4(1.0); }\n";
    const GLuint program = buildCaptureProgram(vs, fs, {}, {{0, "p"}});
    glUseProgram(program);
    glViewport(0, 0, 64, 64);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    int offCentre = 0;
    for (int fy = 0; fy < 8; ++fy)
        for (int fx = 0; fx < 8; ++fx) {
            const float xw = 20.0f + (fx + 0.5f) / 8.0f, yw = 30.0f + (fy + 0.5f) / 8.0f;
            const float p[2] = {xw / 32.0f - 1.0f, yw / 32.0f - 1.0f};
            glBufferData(GL_ARRAY_BUFFER, sizeof p, p, GL_STREAM_DRAW);
            glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            glDrawArrays(GL_POINTS, 0, 1);
            std::vector<unsigned char> pixels(64 * 64 * 4);
            glReadBuffer(GL_BACK);
            glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
            int lit = 0, full = 0, litX = -1, litY = -1;
            for (int k = 0; k < 64 * 64; ++k)
                if (pixels[k * 4] != 0) {
                    ++lit;
                    full += pixels[k * 4] == 255;
                    litX = k % 64;
                    litY = k / 64;
                }
            EXPECT_TRUE(lit == 1 && full == 1)
                << "point at window position (" << xw << ", " << yw << "): " << lit << " pixels lit, " << full
                << " of them fully";
            if (litX != static_cast<int>(xw) || litY != static_cast<int>(yw)) ++offCentre;
            SDL_GL_SwapWindow(window);
        }
    std::printf("%d of 64 sub-pixel positions lit a pixel other than the one containing the point\n", offCentre);
    glDeleteBuffers(1, &buffer);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
