// GL utility library. The projection matrices come first: their precondition
// diagnostics name the line they stand on, and callers may rely on it.
#include "utils.h"
#include <SDL.h>
#include <SDL_image.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
void frustum(float l, float r, float b, float t, float n, float f, float* out) {
    UTILS_REQUIRE(out);
    // The matrix glFrustum defines; every operation in single precision.
    out[0] = (n + n) / (r - l);
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[3] = 0.0f;

    out[4] = 0.0f;
    out[5] = (n + n) / (t - b);
    out[6] = 0.0f;
    out[7] = 0.0f;

    out[8] = (r + l) / (r - l);
    out[9] = (t + b) / (t - b);
    out[10] = -(f + n) / (f - n);
    out[11] = -1.0f;

    out[12] = 0.0f;
    out[13] = 0.0f;
    out[14] = -(f * n + f * n) / (f - n);
    out[15] = 0.0f;
}

// A symmetric frustum from a vertical field of view in degrees. The half
// height of the near plane is computed in double precision, so that for
// instance a 90 degree view at near 1 gives exactly the frustum of +-1
// (fovy * pi / 360 is half the angle in radians). The half width follows
// from the aspect ratio in single precision; frustum() checks `out` again
// when it is called from here.
void perspective(float fovy, float aspect, float n, float f, float* out) {
    UTILS_REQUIRE(out);
    const float h = static_cast<float>(std::tan(static_cast<double>(fovy) * 3.141592653589793 / 360.0) *
                                       static_cast<double>(n));
    const float w = aspect * h;
    frustum(-w, w, -h, h, n, f, out);
}

// Kept for callers that bracket GL calls with it: GL errors are never
// polled, so it reads no error state, prints nothing and returns at once.
// A caller that wants errors reported polls glGetError itself.
void checkGLError(const char*) {}

// The matrix glOrtho defines; every operation in single precision. Equal
// bounds on an axis give infinities or NaN there, by IEEE arithmetic.
void ortho(float l, float r, float b, float t, float n, float f, float* out) {
    UTILS_REQUIRE(out);
    out[0] = 2.0f / (r - l);
    out[1] = 0.0f;
    out[2] = 0.0f;
    out[3] = 0.0f;

    out[4] = 0.0f;
    out[5] = 2.0f / (t - b);
    out[6] = 0.0f;
    out[7] = 0.0f;

    out[8] = 0.0f;
    out[9] = 0.0f;
    out[10] = -2.0f / (f - n);
    out[11] = 0.0f;

    out[12] = -(r + l) / (r - l);
    out[13] = -(t + b) / (t - b);
    out[14] = -(f + n) / (f - n);
    out[15] = 1.0f;
}

void utilsRequireFailed(const char* cond, const char* file, int line, const char* function) {
    // abort() flushes no stream: what the caller wrote just before would be
    // lost wherever standard output is a file or a pipe.
    std::cout.flush();
    std::fflush(stdout);
    // The same form as a failed assert(), so tools that read those read this.
    std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", file, line, function, cond);
    std::fflush(stderr);
    std::abort();
}

// ---------------------------------------------------------------------------
// Shader building

// Prints `message` followed by the info log of a shader or program. The log
// is read into a fixed buffer with room for 1023 bytes, and the last byte is
// forced to 0, so the text is terminated whatever GL wrote.
static void printInfoLog(const char* message, GLuint object, PFNGLGETSHADERINFOLOGPROC getInfoLog) {
    constexpr GLsizei kLogSize = 1024;
    char log[kLogSize] = {};
    getInfoLog(object, kLogSize - 1, nullptr, log);
    log[kLogSize - 1] = 0;
    std::cout << message << log << std::endl;
}

GLuint loadShader(const char* text, GLenum type) {
    const GLuint shader = glCreateShader(type);
    if (shader == 0) return 0;
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0) return shader;

    printInfoLog("loadShader compile failed: ", shader, glGetShaderInfoLog);
    glDeleteShader(shader);
    return 0;
}

// Links `program`; on failure prints the log and deletes the program. Its
// shaders stay: they belong to the context until it goes.
static bool linkOrDelete(GLuint program) {
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != 0) return true;

    printInfoLog("Link failed: ", program, glGetProgramInfoLog);
    glDeleteProgram(program);
    return false;
}

GLuint createShaderProgram(const char* vertexText, const char* fragmentText, bool link) {
    if (vertexText == nullptr && fragmentText == nullptr) return 0;

    // The vertex text is compiled and checked before the fragment text is
    // looked at, so a broken vertex shader reports exactly one compile log.
    GLuint vShaderId = 0;
    if (vertexText != nullptr) {
        vShaderId = loadShader(vertexText, GL_VERTEX_SHADER);
        UTILS_REQUIRE(vShaderId);
    }
    GLuint fShaderId = 0;
    if (fragmentText != nullptr) {
        fShaderId = loadShader(fragmentText, GL_FRAGMENT_SHADER);
        UTILS_REQUIRE(fShaderId);
    }
    const GLuint progId = glCreateProgram();
    UTILS_REQUIRE(progId);

    if (vShaderId != 0) glAttachShader(progId, vShaderId);
    if (fShaderId != 0) glAttachShader(progId, fShaderId);
    // Unlinked, the caller can still bind attributes or declare captured
    // outputs before it calls linkShaderProgram.
    if (!link) return progId;
    return linkOrDelete(progId) ? progId : 0;
}

bool linkShaderProgram(GLuint program) { return linkOrDelete(program); }

// ---------------------------------------------------------------------------
// Array buffers. Both leave nothing bound to GL_ARRAY_BUFFER; an earlier
// binding is not restored.

GLuint createVBO(GLsizeiptr size, const void* data, GLenum usage) {
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, size, data, usage);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

void updateVBO(GLuint buffer, GLsizeiptr size, const void* data, GLenum usage) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // A new store rather than a write into the old one, so the driver need
    // not wait for draws that still read the old contents.
    glBufferData(GL_ARRAY_BUFFER, size, data, usage);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---------------------------------------------------------------------------
// Context report

std::vector<std::string> splitWords(const char* text) {
    std::vector<std::string> words;
    if (text == nullptr) return words;
    std::istringstream in(text);
    std::string word;
    while (in >> word) words.push_back(word);
    return words;
}

// A GL string, or "" where GL gives none (no current context, say).
static const char* glText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The extension names. A context that offers no single extension string
// (core profile) still lists them one by one.
static std::vector<std::string> extensionNames() {
    const GLubyte* all = glGetString(GL_EXTENSIONS);
    if (all != nullptr) return splitWords(reinterpret_cast<const char*>(all));

    std::vector<std::string> names;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    // Through a data pointer: where the entry point is a plain function
    // (WebGL 2) the test is true, where it is loaded (GLEW) it may not be.
    for (GLint i = 0; reinterpret_cast<const void*>(glGetStringi) != nullptr && i < count; ++i) {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (name != nullptr) names.emplace_back(reinterpret_cast<const char*>(name));
    }
    return names;
}

#include <cstring>

#ifndef __EMSCRIPTEN__
// Here, not at the top: the matrix builders' diagnostics name their lines,
// and Xlib's macros (None, Bool, ...) need not reach the code above.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <GL/glx.h>
#include <dlfcn.h>

// Whether the current context draws to a back buffer, from the window
// system's configuration: SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER) asks GL
// for GL_DOUBLEBUFFER, which OpenGL ES does not have, and fails there. EGL
// names the buffer the context renders to; GLX the double-buffering of the
// framebuffer configuration the context was made with. 0 without either.
static int windowSystemDoubleBuffered() {
    // An EGL context can only be current where libEGL is loaded already (SDL
    // loads it on its own): the library does not bring it in.
    if (void* egl = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD)) {
        const auto getContext = reinterpret_cast<PFNEGLGETCURRENTCONTEXTPROC>(dlsym(egl, "eglGetCurrentContext"));
        const auto getDisplay = reinterpret_cast<PFNEGLGETCURRENTDISPLAYPROC>(dlsym(egl, "eglGetCurrentDisplay"));
        const auto queryContext = reinterpret_cast<PFNEGLQUERYCONTEXTPROC>(dlsym(egl, "eglQueryContext"));
        const EGLContext context = getContext != nullptr ? getContext() : EGL_NO_CONTEXT;
        EGLint renderBuffer = EGL_NONE;
        if (context != EGL_NO_CONTEXT && getDisplay != nullptr && queryContext != nullptr)
            queryContext(getDisplay(), context, EGL_RENDER_BUFFER, &renderBuffer);
        dlclose(egl);
        if (context != EGL_NO_CONTEXT) return renderBuffer == EGL_BACK_BUFFER ? 1 : 0;
    }
    const GLXContext glxContext = glXGetCurrentContext();
    Display* display = glXGetCurrentDisplay();
    if (glxContext == nullptr || display == nullptr) return 0;
    int configId = 0, screen = 0;
    glXQueryContext(display, glxContext, GLX_FBCONFIG_ID, &configId);
    glXQueryContext(display, glxContext, GLX_SCREEN, &screen);
    const int wanted[] = {GLX_FBCONFIG_ID, configId, 0};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, wanted, &count);
    int doubleBuffered = 0;
    if (configs != nullptr && count > 0) glXGetFBConfigAttrib(display, configs[0], GLX_DOUBLEBUFFER, &doubleBuffered);
    if (configs != nullptr) XFree(configs);
    return doubleBuffered;
}
#else
// The browser has no window system to ask.
static int windowSystemDoubleBuffered() { return 0; }
#endif

void dumpGLInfo() {
    std::cout << "OpenGL-vendor:\n\t" << glText(GL_VENDOR) << "\n\n";
    std::cout << "OpenGL-renderer:\n\t" << glText(GL_RENDERER) << "\n\n";
    std::cout << "OpenGL-version:\n\t" << glText(GL_VERSION) << "\n\n";
    std::cout << "OpenGL-shading-language:\n\t" << glText(GL_SHADING_LANGUAGE_VERSION) << "\n\n";
    std::cout << "OpenGL-extensions:\n";
    for (const std::string& name : extensionNames()) std::cout << '\t' << name << std::endl;
    std::cout << std::endl;

    std::cout << "created OpenGL-context:" << std::endl;
    // A query that fails prints 0.
    int red = 0, green = 0, blue = 0, depth = 0, doubleBuffered = 0, samples = 0;
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
    SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &green);
    SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &blue);
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    if (SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubleBuffered) != 0) doubleBuffered = windowSystemDoubleBuffered();
    SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
    std::cout << '\t' << red << " bit red-channel" << std::endl;
    std::cout << '\t' << green << " bit green-channel" << std::endl;
    std::cout << '\t' << blue << " bit blue-channel" << std::endl;
    std::cout << '\t' << depth << " bit z-buffer" << std::endl;
    std::cout << '\t' << samples << " msaa-samples" << std::endl;
    std::cout << '\t' << (doubleBuffered != 0 ? "is double-buffered" : "not double-buffered") << std::endl
              << std::endl;
}

// ---------------------------------------------------------------------------
// Texture loading

#include "image_guard.h"

// Desktop GL's two byte-order parameters, which the OpenGL ES header (the
// browser build's) lacks; they are asked for only on desktop contexts.
#ifndef GL_UNPACK_SWAP_BYTES
#define GL_UNPACK_SWAP_BYTES 0x0CF0
#define GL_UNPACK_LSB_FIRST 0x0CF1
#endif

// The pixel-store state that glTexImage2D reads, as the caller left it. The
// upload needs GL's defaults (tightly packed rows, no skipping, no unpack
// buffer): the surface's rows are exactly that.
static const GLenum kUnpackParameters[8] = {
    GL_UNPACK_ALIGNMENT,    GL_UNPACK_ROW_LENGTH,  GL_UNPACK_SKIP_ROWS,  GL_UNPACK_SKIP_PIXELS,
    GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_IMAGES, GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST,
};
static const GLint kUnpackDefaults[8] = {4, 0, 0, 0, 0, 0, GL_FALSE, GL_FALSE};

struct UnpackState {
    int count;        // how many of kUnpackParameters the context has
    bool hasBuffer;   // whether it has pixel unpack buffers
    GLint values[8];
    GLint buffer;
};

// Saves the caller's unpack state and sets GL's defaults. Only what the
// context has is touched: asking for anything else would raise a GL error in
// the caller's error state. OpenGL ES 3.0 has the first six parameters and
// unpack buffers, ES 2.0 only the alignment; desktop GL has all eight, and
// unpack buffers from 2.1 on.
static UnpackState useDefaultUnpackState() {
    UnpackState saved = {};
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (version == nullptr) version = "";
    static const char kEs[] = "OpenGL ES ";
    if (std::strncmp(version, kEs, sizeof kEs - 1) == 0) {
        const bool es3 = std::atoi(version + sizeof kEs - 1) >= 3;
        saved.count = es3 ? 6 : 1;
        saved.hasBuffer = es3;
    } else {
        int major = 0, minor = 0;
        std::sscanf(version, "%d.%d", &major, &minor);
        saved.count = 8;
        saved.hasBuffer = major > 2 || (major == 2 && minor >= 1);
    }
    for (int i = 0; i < saved.count; ++i) {
        glGetIntegerv(kUnpackParameters[i], &saved.values[i]);
        glPixelStorei(kUnpackParameters[i], kUnpackDefaults[i]);
    }
    if (saved.hasBuffer) {
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &saved.buffer);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    }
    return saved;
}

static void restoreUnpackState(const UnpackState& saved) {
    for (int i = 0; i < saved.count; ++i) glPixelStorei(kUnpackParameters[i], saved.values[i]);
    if (saved.hasBuffer) glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(saved.buffer));
}

static GLuint textureFailed() {
    std::cout << "Failed to create texture:" << SDL_GetError() << std::endl;
    return 0;
}

GLuint createTexture(const char* path) {
    if (path == nullptr) return 0;
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // As IMG_Load does: the file's extension names the loader for formats
    // without a signature.
    SDL_RWops* file = SDL_RWFromFile(path, "rb");
    if (file == nullptr) return textureFailed();
    const char* extension = SDL_strrchr(path, '.');
    if (extension != nullptr) ++extension;
    // A size GL cannot take is refused before the decoder runs: decoding it
    // would cost its whole size in memory, or crash the decoder. So is a PNG
    // cut before its image data, on which SDL_image and libpng loop for ever.
    if (!imageFitsBeforeDecoding(file, extension, int(maxSize))) {
        SDL_RWclose(file);
        return textureFailed();
    }
    SDL_ClearError();
    SDL_Surface* loaded = IMG_LoadTyped_RW(file, 1, extension);
    if (loaded == nullptr) {
        // Some of SDL_image's decoders (TIFF) fail without a word.
        if (*SDL_GetError() == '\0') SDL_SetError("the image could not be decoded");
        return textureFailed();
    }
    // An image without pixels would give a texture with an empty level 0.
    if (loaded->w <= 0 || loaded->h <= 0 || loaded->pixels == nullptr) {
        SDL_SetError("the image has no pixels (%dx%d)", loaded->w, loaded->h);
        SDL_FreeSurface(loaded);
        return textureFailed();
    }
    // ABGR8888 holds each pixel as the bytes R, G, B, A on a little-endian
    // machine: what GL_RGBA with GL_UNSIGNED_BYTE reads, tightly packed.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr) return textureFailed();
    // GL would make the texture but leave it without an image: refuse such
    // sizes like any other image it cannot take.
    if (rgba->w > maxSize || rgba->h > maxSize) {
        SDL_SetError("%dx%d pixels exceed the largest texture of %d", rgba->w, rgba->h, int(maxSize));
        SDL_FreeSurface(rgba);
        return textureFailed();
    }

    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows go up top row first, unflipped: t = 0 is the image's top row.
    // Under the caller's pixel-store state the rows could be read shifted,
    // from past the pixels, or from a bound unpack buffer instead; the
    // upload uses the defaults and leaves the caller's state as it was.
    const UnpackState saved = useDefaultUnpackState();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
    restoreUnpackState(saved);
    SDL_FreeSurface(rgba);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenerateMipmap(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}
