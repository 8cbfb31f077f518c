// Shader building on the real driver: loadShader, createShaderProgram and
// linkShaderProgram, with their messages on standard output, the GL objects
// they leave behind and, for texts that do not compile, the process they stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "capture.h"
#include "effect.h"
#include "testsupport.h"
#include "utils.h"

namespace {

// A macro, so that the compiler joins it to the string literals that follow. The version directive
// has to come first in a shader and ends at its line end, and GLSL ES fragment shaders have no
// default precision for float.
#define ES_PRELUDE "#version 300 es\nprecision highp float;\n"

// Writes v_color as a vec4, the type fragmentText reads, so the two link together. The tests that
// need a failed link replace one of the pair.
const char* const vertexText = ES_PRELUDE
    "in vec4 position;\n"
    "out vec4 v_color;\n"
    "void main() {\n"
    "    v_color = position;\n"
    "    gl_Position = position;\n"
    "}\n";
const char* const fragmentText = ES_PRELUDE
    "in vec4 v_color;\n"
    "out vec4 out_color;\n"
    "void main() {\n"
    "    out_color = v_color;\n"
    "}\n";
// Compiles, but writes v_color as a vec3 where fragmentText reads a vec4.
const char* const vertexVec3Text = ES_PRELUDE
    "out vec3 v_color;\n"
    "void main() {\n"
    "    v_color = vec3(1.0);\n"
    "    gl_Position = vec4(0.0);\n"
    "}\n";
// Compiles, but in another language version than the GLSL ES vertex texts.
const char* const fragment130Text =
    "#version 130\n"
    "out vec4 out_color;\n"
    "void main() {\n"
    "    out_color = vec4(1.0);\n"
    "}\n";
// The assignment lacks its semicolon, so this text fails in the parser.
const char* const vertexBrokenText = ES_PRELUDE
    "void main() {\n"
    "    gl_Position = vec4(0.0)\n"
    "}\n";
// The grammar is right here. The compile fails because undefinedColour is not declared, which is a
// different kind of error from the one above.
const char* const fragmentBrokenText = ES_PRELUDE
    "out vec4 out_color;\n"
    "void main() {\n"
    "    out_color = undefinedColour;\n"
    "}\n";
// A fragment-only built-in used in a vertex shader.
const char* const fragCoordText = ES_PRELUDE
    "void main() {\n"
    "    gl_Position = gl_FragCoord;\n"
    "}\n";

// The expected output of a failure is one of these prefixes, the driver's log and one more line
// end. The tests compare it whole, so extra output fails as well.
const std::string compileFailed = "loadShader compile failed: ";
const std::string linkFailed = "Link failed: ";
// glGet*InfoLog with a maximum length of 1023, as the library asks, writes at
// most 1022 characters and a terminating NUL (the OpenGL specification keeps
// one place of the maximum length for the terminator).
const size_t printedLogLimit = 1023 - 1;

// GL_INFO_LOG_LENGTH counts the terminating NUL and is 0 when there is no log, hence the minimum
// size of 1 that keeps &log[0] usable. `written` leaves the NUL out: a log of 5 characters reports
// length 6, fills 6 places and is cut back to 5.
std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), &written, &log[0]);
    log.resize(static_cast<size_t>(written));
    return log;
}

// Works like shaderLog, but programs have their own query calls and their log comes from linking.
// It must be read before the program is deleted.
std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
    GLsizei written = 0;
    glGetProgramInfoLog(program, static_cast<GLsizei>(log.size()), &written, &log[0]);
    log.resize(static_cast<size_t>(written));
    return log;
}

// Returns the shader whether or not it compiled, so that the caller can read the status and the
// log. The caller also has to delete it. The null length array tells GL that the text ends at its
// NUL.
GLuint compileOwn(const char* text, GLenum type) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// The driver's full compile log of `text`, from a compile made here.
std::string compileLog(const char* text, GLenum type, bool* compiled = nullptr) {
    // The expected log comes from plain GL calls and not from loadShader, so an error in the
    // library cannot slip into the expectation. Status and log are read before the shader is
    // deleted.
    const GLuint shader = compileOwn(text, type);
    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (compiled != nullptr) *compiled = status != 0;
    const std::string log = shaderLog(shader);
    glDeleteShader(shader);
    return log;
}

using Setup = void (*)(GLuint program);

// The log is kept at full length, unlike the one the library prints, so tests check that it fits
// before comparing the two.
struct OwnLink {
    bool linked;
    std::string log;
};

// Links the texts in a program built here, after `setup`, and reports the
// status and the full log.
OwnLink linkOwn(const char* vertex, const char* fragment, Setup setup = nullptr) {
    const GLuint program = glCreateProgram();
    std::vector<GLuint> shaders;
    // A null text leaves its stage out, in line with the cases that pass null to
    // createShaderProgram.
    if (vertex != nullptr) shaders.push_back(compileOwn(vertex, GL_VERTEX_SHADER));
    if (fragment != nullptr) shaders.push_back(compileOwn(fragment, GL_FRAGMENT_SHADER));
    for (GLuint shader : shaders) glAttachShader(program, shader);
    // Attribute locations and captured outputs take effect at the next link, so setup has to run
    // before glLinkProgram.
    if (setup != nullptr) setup(program);
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    OwnLink result{status != 0, programLog(program)};
    // Deleting the program detaches its shaders, so the deletes that follow remove them at once
    // instead of just marking them.
    glDeleteProgram(program);
    for (GLuint shader : shaders) glDeleteShader(shader);
    return result;
}

// A shader made only to learn where GL's name counter stands: the objects
// made next get the following names (the driver hands out shader and program
// names from one sequence; the tests check this where they rely on it).
GLuint nameMarker() { return glCreateShader(GL_VERTEX_SHADER); }

GLenum shaderType(GLuint shader) {
    GLint type = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &type);
    return static_cast<GLenum>(type);
}

// If GL refuses the query it leaves the value untouched, and -1 then differs from any expected
// count or length.
GLint programValue(GLuint program, GLenum name) {
    GLint value = -1;
    glGetProgramiv(program, name, &value);
    return value;
}

// Eight places are more than enough, since the programs built here have at most one vertex and one
// fragment shader. `count` says how many names GL wrote, and the result is cut to that.
std::vector<GLuint> attachedShaders(GLuint program) {
    GLuint names[8] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 8, &count, names);
    return std::vector<GLuint>(names, names + count);
}

// Compares addresses, not contents, so it recognises just the constants named here. Null comes
// first, and a text that is not listed is reported as "other".
std::string textName(const char* text) {
    if (text == nullptr) return "null";
    if (text == vertexText) return "vertex";
    if (text == fragmentText) return "fragment";
    if (text == vertexVec3Text) return "vertex with vec3 v_color";
    if (text == fragment130Text) return "GLSL 1.30 fragment";
    if (text == vShaderSrc) return "application render vertex";
    if (text == fShaderSrc) return "application render fragment";
    return "other";
}

// Turns a case name into one Google Test accepts: "both null, link" becomes "both_null__link".
// Case names within one suite must still differ after this.
std::string safeName(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// ---------------------------------------------------------------------------
// createShaderProgram on texts that compile

enum class Outcome {
    noProgram,   // result 0, no GL object made
    unlinked,    // program with the shaders attached, no link attempted
    linked,      // program with the shaders attached, linked
    linkFailed,  // "Link failed: " + log, program deleted, result 0
};

// neverLinks is separate from outcome because a case with link set to false can also hold texts
// that cannot link. Such a case still expects a program and no output, which shows that no link
// was tried.
struct ProgramCase {
    const char* name;
    const char* vertex;
    const char* fragment;
    bool link;
    Outcome outcome;
    bool neverLinks;  // the texts cannot link together (checked independently)
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class CreateProgram : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(CreateProgram, ResultObjectsAndOutput) {
    const ProgramCase& c = GetParam();
    ensureGLContext();
    const std::string what = std::string(c.name) + " (vertex " + textName(c.vertex) + ", fragment " +
                             textName(c.fragment) + ", link " + (c.link ? "true" : "false") + ")";
    // GL keeps an error until it is read. Starting without one means that an error found after the
    // call belongs to the call.
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Taken directly before the call, so the names after the marker belong to the objects the call
    // makes. Making any other shader or program in between would shift them.
    const GLuint marker = nameMarker();
    ASSERT_NE(marker, 0u);
    // A start value that is neither 0 nor a likely name, so a result of 0 must have come from the
    // call.
    GLuint result = 12345;
    const std::string out = captureStdout([&] { result = createShaderProgram(c.vertex, c.fragment, c.link); });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;

    // The shaders that should exist, in compile order: vertex first.
    std::vector<GLenum> types;
    // The order matters below: entry i is expected at name marker + 1 + i. A stage without a text
    // has no entry, so a fragment shader alone comes directly after the marker.
    if (c.vertex != nullptr) types.push_back(GL_VERTEX_SHADER);
    if (c.fragment != nullptr) types.push_back(GL_FRAGMENT_SHADER);

    switch (c.outcome) {
        case Outcome::noProgram: {
            EXPECT_EQ(result, 0u) << what;
            EXPECT_EQ(out, "") << what << ": printed " << visible(out);
            // Eight names leave room to spare, as one call needs at most three objects: two
            // shaders and a program.
            for (GLuint name = marker + 1; name <= marker + 8; ++name)
                EXPECT_FALSE(glIsShader(name) || glIsProgram(name)) << what << ": GL object " << name << " exists";
            // The loop above finds objects that still exist. A new name that directly follows the
            // marker also shows that the call did not make objects and delete them again while
            // moving the counter on.
            const GLuint next = nameMarker();
            EXPECT_EQ(next, marker + 1) << what << ": GL names were used up by the call";
            break;
        }
        case Outcome::unlinked:
        case Outcome::linked: {
            EXPECT_EQ(out, "") << what << ": printed " << visible(out);
            ASSERT_NE(result, 0u) << what;
            ASSERT_TRUE(glIsProgram(result)) << what << ": result " << result << " is no program";
            const std::vector<GLuint> attached = attachedShaders(result);
            // Has to stop the test on a mismatch, because byName is indexed by the size of types
            // further down.
            ASSERT_EQ(attached.size(), types.size()) << what << ": attached shaders";
            std::vector<std::pair<GLuint, GLenum>> byName;
            for (GLuint shader : attached) {
                ASSERT_TRUE(glIsShader(shader)) << what;
                GLint compiled = 0;
                glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
                EXPECT_NE(compiled, 0) << what << ": attached shader " << shader << " not compiled";
                byName.emplace_back(shader, shaderType(shader));
            }
            // GL promises no order for attached shaders, so they are sorted by name, which grows
            // in order of creation. With marker 5, a vertex shader at 6 and a fragment shader at 7
            // show that the vertex text was compiled first.
            std::sort(byName.begin(), byName.end());
            for (size_t i = 0; i < types.size(); ++i)
                EXPECT_EQ(byName[i].second, types[i])
                    << what << ": shader " << i << " in name order (vertex compiled first) has the wrong type";
            const bool wantLinked = c.outcome == Outcome::linked;
            // Asked for both outcomes, so a program that was linked against the caller's wish
            // fails here as well.
            EXPECT_EQ(programValue(result, GL_LINK_STATUS) != 0, wantLinked) << what << ": GL_LINK_STATUS";
            if (!wantLinked) {
                // A link attempt, even a failed one, leaves a log; this program has none.
                EXPECT_EQ(programValue(result, GL_INFO_LOG_LENGTH), 0)
                    << what << ": the program carries a link log: " << visible(programLog(result));
            }
            glDeleteProgram(result);
            break;
        }
        case Outcome::linkFailed: {
            EXPECT_EQ(result, 0u) << what;
            // The objects the call made: its shaders, then its program.
            for (size_t i = 0; i < types.size(); ++i) {
                // With marker 7 and both texts the call's objects are vertex shader 8, fragment
                // shader 9 and program 10. The result is 0 after a failed link, so the names have
                // to be worked out this way.
                const GLuint shader = marker + 1 + static_cast<GLuint>(i);
                ASSERT_TRUE(glIsShader(shader)) << what << ": expected the call's shader " << i << " at name "
                                                << shader << "; the shaders must stay after a failed link";
                EXPECT_EQ(shaderType(shader), types[i]) << what;
            }
            const GLuint program = marker + 1 + static_cast<GLuint>(types.size());
            EXPECT_FALSE(glIsProgram(program)) << what << ": program " << program << " was not deleted";
            // Looks at the neighbouring names as well, in case the program was made at some other
            // place in the sequence.
            for (GLuint name = marker + 1; name <= marker + 8; ++name)
                EXPECT_FALSE(glIsProgram(name)) << what << ": program " << name << " exists";

            // Must come after the checks by name, since it makes shaders and a program of its own
            // that could take the names being checked.
            const OwnLink own = linkOwn(c.vertex, c.fragment);
            ASSERT_FALSE(own.linked) << what << ": the texts link when built directly";
            // The library prints at most 1022 characters of a log. A shorter log is printed whole
            // and can be compared in full.
            ASSERT_LT(own.log.size(), printedLogLimit) << what;
            EXPECT_EQ(out, linkFailed + own.log + "\n")
                << what << "\nexpected " << visible(linkFailed + own.log + "\n") << "\nprinted  " << visible(out);
            break;
        }
    }
    // Confirms what the case takes for granted. For texts that are left unlinked, nothing else
    // would show that a link attempt must have failed.
    if (c.neverLinks) {
        const OwnLink own = linkOwn(c.vertex, c.fragment);
        EXPECT_FALSE(own.linked) << what << ": these texts were meant to be unable to link";
        EXPECT_NE(own.log, "") << what;
    }
}

// Most texts appear once with link true and once with link false, so that the flag alone accounts
// for the different outcome. The null pairs give no program either way.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateProgram,
    ::testing::Values(
        ProgramCase{"both null, link", nullptr, nullptr, true, Outcome::noProgram, false},
        ProgramCase{"both null, no link", nullptr, nullptr, false, Outcome::noProgram, false},
        ProgramCase{"vertex only, link", vertexText, nullptr, true, Outcome::linked, false},
        ProgramCase{"vertex only, no link", vertexText, nullptr, false, Outcome::unlinked, false},
        ProgramCase{"fragment only, link", nullptr, fragmentText, true, Outcome::linked, false},
        ProgramCase{"fragment only, no link", nullptr, fragmentText, false, Outcome::unlinked, false},
        ProgramCase{"both, link", vertexText, fragmentText, true, Outcome::linked, false},
        ProgramCase{"both, no link", vertexText, fragmentText, false, Outcome::unlinked, false},
        ProgramCase{"application render shaders, link", vShaderSrc, fShaderSrc, true, Outcome::linked, false},
        ProgramCase{"varying types differ, no link", vertexVec3Text, fragmentText, false, Outcome::unlinked, true},
        ProgramCase{"language versions differ, no link", vertexText, fragment130Text, false, Outcome::unlinked,
                    true},
        ProgramCase{"varying types differ, link", vertexVec3Text, fragmentText, true, Outcome::linkFailed, true},
        ProgramCase{"language versions differ, link", vertexText, fragment130Text, true, Outcome::linkFailed,
                    true}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return safeName(info.param.name); });

// ---------------------------------------------------------------------------
// linkShaderProgram on programs made unlinked

void bindParticleAttributes(GLuint program) {
    // The bindings count from the next link on. GL accepts names the shader does not have, so the
    // same setup fits programs that use just one of these attributes.
    glBindAttribLocation(program, 0, "feedback_data_1");
    glBindAttribLocation(program, 1, "feedback_data_2");
}

// Both outputs are recorded side by side in one buffer, in the order of the array. The attributes
// are bound as well because the test checks their locations when something is captured.
void captureParticleOutputs(GLuint program) {
    bindParticleAttributes(program);
    const char* outputs[] = {"feedback_data_1_out", "feedback_data_2_out"};
    glTransformFeedbackVaryings(program, 2, outputs, GL_INTERLEAVED_ATTRIBS);
}

// The shaders compile and fit each other, but GL must fail a link that is asked to capture a name
// the shader does not output. This gives a failure that comes from the link-time state alone.
void captureMissingOutput(GLuint program) {
    const char* outputs[] = {"feedback_data_1_out", "no_such_output"};
    glTransformFeedbackVaryings(program, 2, outputs, GL_INTERLEAVED_ATTRIBS);
}

// `captured` is compared just for cases that link. The failing ones carry 0 there, which is not
// looked at.
struct LinkCase {
    const char* name;
    const char* vertex;
    const char* fragment;
    Setup setup;       // link-time state set between creation and linking
    bool links;
    GLint captured;    // GL_TRANSFORM_FEEDBACK_VARYINGS of the linked program
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkProgram : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkProgram, LinksOrReportsAndDeletes) {
    const LinkCase& c = GetParam();
    ensureGLContext();
    // Created without linking, which leaves room for setup to change the program before
    // linkShaderProgram is called.
    const GLuint program = createShaderProgram(c.vertex, c.fragment, false);
    ASSERT_TRUE(glIsProgram(program)) << c.name;
    // The names are read now because a failed link deletes the program, and after that it can no
    // longer be asked for its shaders.
    const std::vector<GLuint> shaders = attachedShaders(program);
    ASSERT_EQ(shaders.size(), 2u) << c.name;
    if (c.setup != nullptr) c.setup(program);

    const std::string out = captureStdout([&] { linkShaderProgram(program); });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    // Holds for both outcomes: linkShaderProgram must leave the shaders alone, even when it
    // deletes the program they were attached to.
    for (GLuint shader : shaders) EXPECT_TRUE(glIsShader(shader)) << c.name << ": shader " << shader << " is gone";

    // Uses the same setup, so both links see the same state and should give the same log. The
    // check that follows also stops a case whose `links` value does not suit this driver.
    const OwnLink own = linkOwn(c.vertex, c.fragment, c.setup);
    ASSERT_EQ(own.linked, c.links) << c.name << ": built directly, the program " << (own.linked ? "links" : "fails")
                                   << "\n" << own.log;
    if (c.links) {
        EXPECT_EQ(out, "") << c.name << ": printed " << visible(out);
        ASSERT_TRUE(glIsProgram(program)) << c.name;
        EXPECT_NE(programValue(program, GL_LINK_STATUS), 0) << c.name;
        // GL reports the captures of the last link, so the value is 2 for the feedback program and
        // 0 for the render program, which had none set.
        EXPECT_EQ(programValue(program, GL_TRANSFORM_FEEDBACK_VARYINGS), c.captured) << c.name;
        if (c.captured != 0) {
            // A step need not read both attributes (one may copy
            // feedback_data_1 into both outputs): an attribute it reads is
            // where the program bound it, one it does not is inactive (-1).
            const GLint one = glGetAttribLocation(program, "feedback_data_1");
            const GLint two = glGetAttribLocation(program, "feedback_data_2");
            EXPECT_TRUE(one == 0 || one == -1) << c.name << ": feedback_data_1 at " << one << ", bound to 0";
            EXPECT_TRUE(two == 1 || two == -1) << c.name << ": feedback_data_2 at " << two << ", bound to 1";
        }
        glDeleteProgram(program);
    } else {
        // linkShaderProgram gives the test no return value to check, so the deleted program and
        // the printed message are the signs of failure.
        EXPECT_FALSE(glIsProgram(program)) << c.name << ": program " << program << " was not deleted";
        ASSERT_LT(own.log.size(), printedLogLimit) << c.name;
        EXPECT_EQ(out, linkFailed + own.log + "\n")
            << c.name << "\nexpected " << visible(linkFailed + own.log + "\n") << "\nprinted  " << visible(out);
    }
}

// The first and third cases share their shaders and differ in the captured names, so the missing
// output is what makes the third one fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, LinkProgram,
    ::testing::Values(
        LinkCase{"application feedback program with its captures", feedback_shader, feedback_shader_f,
                 captureParticleOutputs, true, 2},
        LinkCase{"application render program with its attributes", vShaderSrc, fShaderSrc, bindParticleAttributes,
                 true, 0},
        LinkCase{"capture of an output the shader lacks", feedback_shader, feedback_shader_f, captureMissingOutput,
                 false, 0},
        LinkCase{"varying types differ", vertexVec3Text, fragmentText, nullptr, false, 0}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return safeName(info.param.name); });

// ---------------------------------------------------------------------------
// loadShader

struct CompileCase {
    const char* name;
    const char* text;
    GLenum type;
    // Checked against a direct compile before loadShader is called, so a driver that judges a text
    // differently is reported as such and not as an error of the library.
    bool compiles;
};

void PrintTo(const CompileCase& c, std::ostream* os) { *os << c.name; }

class LoadShader : public ::testing::TestWithParam<CompileCase> {};

TEST_P(LoadShader, CompilesOrReportsAndDeletes) {
    const CompileCase& c = GetParam();
    ensureGLContext();
    bool compiles = false;
    // Has to run before the marker is taken, because it makes a shader itself. After the marker it
    // could use up the name marker + 1, which is expected to be the call's shader.
    const std::string log = compileLog(c.text, c.type, &compiles);
    ASSERT_EQ(compiles, c.compiles) << c.name << ": compiled directly\n" << log;

    const GLuint marker = nameMarker();
    GLuint shader = 12345;
    const std::string out = captureStdout([&] { shader = loadShader(c.text, c.type); });
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << c.name;
    if (c.compiles) {
        EXPECT_EQ(out, "") << c.name << ": printed " << visible(out);
        ASSERT_TRUE(glIsShader(shader)) << c.name << ": result " << shader;
        EXPECT_EQ(shaderType(shader), c.type) << c.name;
        GLint status = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        EXPECT_NE(status, 0) << c.name;
        glDeleteShader(shader);
    } else {
        EXPECT_EQ(shader, 0u) << c.name;
        // A failed loadShader returns 0, so its shader can be looked for just by the name that
        // follows the marker.
        EXPECT_FALSE(glIsShader(marker + 1)) << c.name << ": the shader that failed (" << marker + 1
                                             << ") was not deleted";
        // With an empty log the comparison below would cover the prefix alone and say nothing
        // about the driver's message.
        ASSERT_NE(log, "") << c.name;
        ASSERT_LT(log.size(), printedLogLimit) << c.name;
        EXPECT_EQ(out, compileFailed + log + "\n")
            << c.name << "\nexpected " << visible(compileFailed + log + "\n") << "\nprinted  " << visible(out);
    }
}

// The empty text is a failure too, as it has no main function. The built-in case is valid grammar
// and fails because gl_FragCoord does not exist in a vertex shader.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadShader,
    ::testing::Values(CompileCase{"vertex", vertexText, GL_VERTEX_SHADER, true},
                      CompileCase{"fragment", fragmentText, GL_FRAGMENT_SHADER, true},
                      CompileCase{"application feedback vertex", feedback_shader, GL_VERTEX_SHADER, true},
                      CompileCase{"syntax error", vertexBrokenText, GL_VERTEX_SHADER, false},
                      CompileCase{"undeclared name", fragmentBrokenText, GL_FRAGMENT_SHADER, false},
                      CompileCase{"fragment built-in in a vertex shader", fragCoordText, GL_VERTEX_SHADER, false},
                      CompileCase{"empty text", "", GL_VERTEX_SHADER, false}),
    [](const ::testing::TestParamInfo<CompileCase>& info) { return safeName(info.param.name); });

// GL refuses to make a shader between glBegin and glEnd (GL_INVALID_OPERATION)
// and gives the name 0: loadShader returns 0 and prints nothing.
TEST(LoadShaderNoObject, ReturnsZeroSilently) {
    ensureGLContext();
    GLuint shader = 12345;
    const std::string out = captureStdout([&] {
        // Opening a primitive makes GL reject glCreateShader. glEnd has to follow within the same
        // lambda, or the context would stay in this state for later calls.
        glBegin(GL_POINTS);
        shader = loadShader(vertexText, GL_VERTEX_SHADER);
        glEnd();
    });
    // Read after glEnd, since glGetError is itself not allowed between glBegin and glEnd. Reading
    // it also clears the error, so it does not reach the next test, which may expect a clean
    // state.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_INVALID_OPERATION)) << "GL did not refuse the shader";
    EXPECT_EQ(shader, 0u);
    EXPECT_EQ(out, "") << "printed " << visible(out);
}

// A log longer than the library's buffer is printed cut, as GL writes it
// within the maximum length of 1023: a prefix of the full log, 1022 bytes.
TEST(LoadShaderLongLog, PrintsTheLogCutToTheBuffer) {
    ensureGLContext();
    // Each of the 80 statements uses a different undeclared name, so that the driver has many
    // separate errors to report and its log grows past the buffer.
    std::string text = ES_PRELUDE "void main() {\n";
    for (int i = 0; i < 80; ++i)
        text += "    float a" + std::to_string(i) + " = undeclaredName" + std::to_string(i) + ";\n";
    text += "}\n";
    const std::string full = compileLog(text.c_str(), GL_VERTEX_SHADER);
    // With a shorter log nothing would be cut and the test would pass without showing anything.
    ASSERT_GT(full.size(), 1023u) << "the driver's log is not longer than the buffer";

    GLuint shader = 12345;
    const std::string out = captureStdout([&] { shader = loadShader(text.c_str(), GL_VERTEX_SHADER); });
    EXPECT_EQ(shader, 0u);
    ASSERT_EQ(out.rfind(compileFailed, 0), 0u) << visible(out.substr(0, 80));
    ASSERT_EQ(out.back(), '\n');
    // Takes off the prefix and the final line end. The prefix has 27 characters, so a log cut to
    // 1022 gives 1050 characters of output, of which substr(27, 1022) is the log.
    const std::string printed = out.substr(compileFailed.size(), out.size() - compileFailed.size() - 1);
    EXPECT_LE(printed.size(), 1023u) << "more log bytes than the buffer can hold";
    // The full log is known to be longer than 1023 here, so the minimum works out as 1022.
    EXPECT_EQ(printed.size(), std::min(full.size(), printedLogLimit));
    EXPECT_EQ(full.compare(0, printed.size(), printed), 0) << "the printed log is not a prefix of the driver's log";
}

// ---------------------------------------------------------------------------
// createShaderProgram where creation cannot go on: the process stops

GLuint GLAPIENTRY noProgramObject() { return 0; }

// Says how the child process is brought to the failing step. With none, the shader texts
// themselves cause the stop.
enum class Fault {
    none,
    beginEnd,   // the call runs between glBegin and glEnd: GL makes no shader
    noProgram,  // glCreateProgram yields 0 (see below)
};

// The condition is used twice: to find the check in utils.cpp and, unescaped, inside a regular
// expression. It must therefore be spelled as in the source and hold no characters that are
// special in a pattern.
struct StopCase {
    const char* name;
    const char* vertex;
    const char* fragment;
    Fault fault;
    const char* condition;
    const char* loggedText;  // the text whose compile log is printed; null: no output
    GLenum loggedType;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class CreateProgramStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CreateProgramStops, AbortsNamingTheCondition) {
    const StopCase& c = GetParam();
    ensureGLContext();
    std::string expectedOut;
    // Worked out in the parent before the child starts. Without a loggedText the expected output
    // stays empty, because a shader or program that GL does not make causes no message on standard
    // output.
    if (c.loggedText != nullptr) {
        bool compiled = true;
        const std::string log = compileLog(c.loggedText, c.loggedType, &compiled);
        ASSERT_FALSE(compiled) << c.name;
        ASSERT_LT(log.size(), printedLogLimit) << c.name;
        expectedOut = compileFailed + log + "\n";
    }
    // The line is looked up in the source instead of being written here, so edits that move the
    // check within utils.cpp do not break the test.
    const int line = utilsRequireLine(c.condition);
    ASSERT_GT(line, 0) << "utils.cpp should check " << c.condition << " exactly once";

    // The stop ends the whole process, so the call runs in a child and the parent judges its
    // output and the way it ended.
    const ChildRun run = runInChild([&] {
        GLuint result = 0;
        switch (c.fault) {
            case Fault::none: result = createShaderProgram(c.vertex, c.fragment, true); break;
            case Fault::beginEnd:
                glBegin(GL_POINTS);
                result = createShaderProgram(c.vertex, c.fragment, true);
                // Reached just when the call returns, which is already a failure of the test. It
                // lets the report below be printed with GL in its normal state.
                glEnd();
                break;
            case Fault::noProgram:
                // The driver gives no program name only on an error that cannot
                // be raised between the shader compiles and glCreateProgram, so
                // in this child alone the entry point yields 0.
                __glewCreateProgram = noProgramObject;
                result = createShaderProgram(c.vertex, c.fragment, true);
                break;
        }
        // Appears when the call did not stop. The text then makes the output differ from the
        // expected one and tells the maintainer which result came back.
        std::cout << "returned " << result << std::endl;
    });
    // The signal and the exit status are looked at after this check, as a child that hung has not
    // ended by itself.
    ASSERT_TRUE(run.ended) << c.name << ": the child hung\nstdout " << visible(run.out) << "\nstderr "
                           << visible(run.err);
    EXPECT_TRUE(run.signalled && run.signal == SIGABRT)
        << c.name << ": expected SIGABRT, got " << (run.signalled ? "signal " : "exit status ")
        << (run.signalled ? run.signal : run.exitStatus) << "\nstdout " << visible(run.out);
    EXPECT_EQ(run.out, expectedOut) << c.name << "\nexpected " << visible(expectedOut) << "\nprinted  "
                                    << visible(run.out);
    // One line in the form of a failed assert(); the function as the compiler
    // spells its signature (GCC and Clang differ only in the blank before '*').
    const std::regex expectedErr("utils\\.cpp:" + std::to_string(line) +
                                 ": GLuint createShaderProgram\\(const char ?\\*, const char ?\\*, bool\\): "
                                 "Assertion `" + c.condition + "' failed\\.\n");
    // regex_match needs the whole of standard error to fit, so a second message or any other
    // output there fails the test.
    EXPECT_TRUE(std::regex_match(run.err, expectedErr))
        << c.name << ": expected utils.cpp:" << line << ", createShaderProgram and `" << c.condition
        << "', got " << visible(run.err);
}

// In the first case both texts are broken but just the vertex log is expected, so the stop must
// come before a fragment log is printed. The GL cases fail without a compile log, hence the null
// text and the unused type 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateProgramStops,
    ::testing::Values(
        StopCase{"vertex broken, fragment broken too", vertexBrokenText, fragmentBrokenText, Fault::none,
                 "vShaderId", vertexBrokenText, GL_VERTEX_SHADER},
        StopCase{"vertex broken, no fragment", vertexBrokenText, nullptr, Fault::none, "vShaderId",
                 vertexBrokenText, GL_VERTEX_SHADER},
        StopCase{"vertex fine, fragment broken", vertexText, fragmentBrokenText, Fault::none, "fShaderId",
                 fragmentBrokenText, GL_FRAGMENT_SHADER},
        StopCase{"fragment only, broken", nullptr, fragmentBrokenText, Fault::none, "fShaderId",
                 fragmentBrokenText, GL_FRAGMENT_SHADER},
        StopCase{"GL makes no vertex shader", vertexText, fragmentText, Fault::beginEnd, "vShaderId", nullptr, 0},
        StopCase{"GL makes no fragment shader", nullptr, fragmentText, Fault::beginEnd, "fShaderId", nullptr, 0},
        StopCase{"GL makes no program", vertexText, fragmentText, Fault::noProgram, "progId", nullptr, 0}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return safeName(info.param.name); });

}  // namespace
