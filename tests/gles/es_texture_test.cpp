// createTexture on OpenGL ES 3.0 contexts (GLX and EGL): no GL error (ES
// lacks two of desktop GL's unpack parameters, which must not be asked
// for), the caller's unpack state and unpack buffer kept, and level 0 equal
// to the image file's pixels under the caller's state and under the defaults.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "programrun.h"

namespace {

// Five RGBA texels make a row of 20 bytes, a multiple of 4 but not of 8, so on its own an
// alignment of 8 would shift the second row.
constexpr int kWidth = 5;
constexpr int kHeight = 3;

// Pixel (x, y) of the image, RGBA.
void pixel(int x, int y, int out[4]) {
    // Red tells the column and green the row, so a shifted or swapped texel shows. The largest
    // values, at (4, 2), are 230, 180 and 105, which still fit a byte.
    out[0] = 30 + 50 * x;
    out[1] = 40 + 70 * y;
    out[2] = 7 * (x + 1) * (y + 1);
    out[3] = 255;
}

std::string writeImage() {
    const std::string path = tempDir() + "/es-5x3.bmp";
    // On a little-endian machine this packed format lies in memory as R, G, B, A, the order in
    // which the bytes are stored below.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ABGR8888);
    if (surface == nullptr) return "";
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int p[4];
            pixel(x, y, p);
            // Rows are stepped by the pitch, since SDL may pad them beyond width * 4 bytes.
            std::uint8_t* at = static_cast<std::uint8_t*>(surface->pixels) + y * surface->pitch + x * 4;
            for (int k = 0; k < 4; ++k) at[k] = static_cast<std::uint8_t>(p[k]);
        }
    const int saved = SDL_SaveBMP(surface, path.c_str());
    SDL_FreeSurface(surface);
    // An empty path stands for either failure, creating the surface or saving it; the test then
    // stops and prints SDL's error.
    return saved == 0 ? path : "";
}

struct EsTextureCase {
    const char* name;
    bool egl;
    bool set;  // the caller's unpack state set (see es_texture.cpp), else GL's defaults
};

void PrintTo(const EsTextureCase& c, std::ostream* os) { *os << c.name; }

class EsTexture : public ::testing::TestWithParam<EsTextureCase> {};

// The upload runs in a child process with its own context; this side only writes the image and
// compares the printed lines with values it computes itself.
TEST_P(EsTexture, UploadsTheImageAndKeepsTheCallersState) {
    const EsTextureCase& c = GetParam();
    const std::string path = writeImage();
    ASSERT_FALSE(path.empty()) << SDL_GetError();
    RunOptions options;
    options.program = TF_ES_TEXTURE_PATH;
    // The order is the child's argv[1] to argv[4]: image, state, width, height. The size is needed
    // for the read-back.
    options.args = {path, c.set ? "set" : "defaults", std::to_string(kWidth), std::to_string(kHeight)};
    options.records = "";
    options.state = false;
    options.tag = "es-texture";
    if (c.egl) options.env["SDL_VIDEO_X11_FORCE_EGL"] = "1";
    ProgramRun run(options);
    // The exit status is checked only after the child has ended; -1 means that the wait ran out.
    ASSERT_NE(run.waitForEnd(60), -1) << c.name << ": still running\n" << run.describe();
    const std::string out = run.output();
    ASSERT_EQ(run.child.status, 0) << c.name << "\n" << run.describe();
    ASSERT_EQ(out.rfind("version OpenGL ES 3.", 0), 0u) << c.name << ": not an ES 3 context:\n" << out;

    const std::vector<std::string> lines = splitLines(out);
    // Whole lines are compared, so "texture 0" does not match "texture 10".
    auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("error 0x0")) << c.name << ": expected no GL error after createTexture:\n" << out;
    EXPECT_FALSE(has("texture 0")) << c.name << ": no texture";
    // Without "set" the expected values are GL's initial ones: alignment 4 and zero for the
    // others.
    const std::pair<const char*, int> state[] = {
        {"GL_UNPACK_ALIGNMENT", c.set ? 8 : 4},    {"GL_UNPACK_ROW_LENGTH", c.set ? 1000 : 0},
        {"GL_UNPACK_SKIP_ROWS", c.set ? 1 : 0},    {"GL_UNPACK_SKIP_PIXELS", c.set ? 2 : 0},
        {"GL_UNPACK_IMAGE_HEIGHT", c.set ? 4 : 0}, {"GL_UNPACK_SKIP_IMAGES", c.set ? 1 : 0},
    };
    for (const auto& s : state) {
        const std::string line = std::string("unpack ") + s.first + " " + std::to_string(s.second);
        EXPECT_TRUE(has(line)) << c.name << ": expected \"" << line << "\" after the call in:\n" << out;
    }
    // Stays false if the binding line is missing. The name before the call must also be nonzero
    // exactly in the "set" cases, which proves that a buffer really was bound there.
    bool bindingKept = false;
    for (const std::string& line : lines) {
        int after = -1;
        unsigned before = 0;
        if (std::sscanf(line.c_str(), "unpack GL_PIXEL_UNPACK_BUFFER_BINDING %d (bound before: %u)", &after,
                        &before) == 2)
            bindingKept = after == int(before) && (before != 0) == c.set;
    }
    EXPECT_TRUE(bindingKept) << c.name << ": the unpack buffer binding changed:\n" << out;
    // Texture row y must hold image row y counted from the top, so a vertical flip while loading
    // would fail here.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            int p[4];
            pixel(x, y, p);
            char line[96];
            std::snprintf(line, sizeof line, "texel %d %d %d %d %d %d", x, y, p[0], p[1], p[2], p[3]);
            EXPECT_TRUE(has(line)) << c.name << ": expected \"" << line << "\"";
        }
}

INSTANTIATE_TEST_SUITE_P(Library, EsTexture,
                         ::testing::Values(EsTextureCase{"glx_callers_state", false, true},
                                           EsTextureCase{"glx_defaults", false, false},
                                           EsTextureCase{"egl_callers_state", true, true}),
                         [](const ::testing::TestParamInfo<EsTextureCase>& info) { return std::string(info.param.name); });

}  // namespace
