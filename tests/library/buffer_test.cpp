// Array buffers on the real driver: createVBO and updateVBO, read back from
// the GPU's store (size, usage, contents) and the GL_ARRAY_BUFFER binding.
#include <gtest/gtest.h>

#include <sstream>

#include "effect.h"
#include "testsupport.h"
#include "utils.h"

namespace {

// The program's own buffer size: its records, from the effect's definition.
const GLsizeiptr particleBytes = GLsizeiptr(kParticleCount) * GLsizeiptr(sizeof(Particle));

// A byte pattern that differs from its neighbours and from other seeds, with
// no run of zeros a fresh store might hold by chance.
std::vector<unsigned char> pattern(size_t size, unsigned seed) {
    // Values lie in 1 to 251. The step of 131 modulo 251 makes neighbours differ, and the period
    // of 251 is odd, so data shifted by a power of two does not match. With seed 1, byte 0 is 29 +
    // 1 = 30 and byte 1 is 160 + 1 = 161.
    std::vector<unsigned char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(((i * 131u + seed * 29u) % 251u) + 1u);
    return bytes;
}

GLint boundArrayBuffer() {
    // Starts at -1 because 0 means "nothing bound": a query that fails and writes nothing must not
    // pass for an unbound target.
    GLint bound = -1;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    return bound;
}

// The -1 defaults survive a failed query and match no expected value, not even the size 0 of an
// empty store.
struct Store {
    GLint64 size = -1;
    GLint usage = -1;
};

// The buffer's size and usage as GL holds them; leaves GL_ARRAY_BUFFER unbound.
Store storeOf(GLuint buffer) {
    Store store;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteri64v(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &store.size);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &store.usage);
    // This unbinding hides whatever binding the function under test left, so boundArrayBuffer has
    // to be checked before storeOf or contentsOf is called.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return store;
}

// The first `size` bytes of the buffer's store, read back from GL into a
// vector that is `guard` bytes longer and filled with a sentinel, so that a
// short or long read shows.
const unsigned char sentinel = 0xA5;
std::vector<unsigned char> contentsOf(GLuint buffer, size_t size, size_t guard = 64) {
    // Callers pad their expected bytes with the same sentinel up to size + guard, so one vector
    // comparison covers both the data and the untouched tail.
    std::vector<unsigned char> bytes(size + guard, sentinel);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(size), bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return bytes;
}

// Where two byte arrays first differ, for messages; "" when equal.
std::string firstDifference(const std::vector<unsigned char>& expected, const std::vector<unsigned char>& actual) {
    // The common prefix is compared first, so a differing byte is reported by its index even when
    // the lengths differ too.
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
        if (expected[i] != actual[i]) {
            std::ostringstream text;
            text << "byte " << i << ": expected " << int(expected[i]) << ", read " << int(actual[i]);
            return text.str();
        }
    if (expected.size() != actual.size()) return "lengths differ";
    return "";
}

std::string usageName(GLenum usage) {
    switch (usage) {
        case GL_STATIC_DRAW: return "GL_STATIC_DRAW";
        case GL_DYNAMIC_COPY: return "GL_DYNAMIC_COPY";
        case GL_STREAM_READ: return "GL_STREAM_READ";
        case GL_DYNAMIC_DRAW: return "GL_DYNAMIC_DRAW";
        case GL_STATIC_COPY: return "GL_STATIC_COPY";
        // Unknown values are printed as numbers. A usage still at -1 after a failed query arrives
        // here converted to unsigned, as 4294967295.
        default: return std::to_string(usage);
    }
}

// The state of GL_ARRAY_BUFFER set up before the call under test. With `nothing` the tests leave
// the binding alone; `sameBuffer` makes sense only for an update, since a create has no buffer
// yet.
enum class Before { nothing, otherBuffer, sameBuffer };

// GoogleTest accepts only letters, digits and underscores in parameter names, and they must be
// unique within a suite. "odd size, other buffer bound" becomes "odd_size__other_buffer_bound", so
// case names must still differ after the replacement.
std::string safeName(std::string name) {
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// ---------------------------------------------------------------------------

struct CreateCase {
    const char* name;
    GLsizeiptr size;
    // When false the call gets a null pointer. GL then leaves the contents undefined, so only size
    // and usage are checked.
    bool withData;
    GLenum usage;
    Before before;  // what GL_ARRAY_BUFFER holds when the call is made
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const CreateCase& c, std::ostream* os) { *os << c.name; }

class CreateVBO : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateVBO, StoreAndBinding) {
    const CreateCase& c = GetParam();
    ensureGLContext();
    const std::string what = std::string(c.name) + " (size " + std::to_string(c.size) +
                             (c.withData ? ", with data, " : ", null data, ") + usageName(c.usage) + ")";
    // The input is longer than `size`: only `size` bytes may be taken.
    const std::vector<unsigned char> input = pattern(static_cast<size_t>(c.size) + 16, 1);
    GLuint other = 0;
    if (c.before == Before::otherBuffer) {
        glGenBuffers(1, &other);
        // glGenBuffers only reserves a name; the first bind makes it a buffer object. It gives the
        // target a non-zero binding that createVBO has to clear.
        glBindBuffer(GL_ARRAY_BUFFER, other);
        ASSERT_EQ(boundArrayBuffer(), static_cast<GLint>(other));
    }

    const GLuint buffer = createVBO(c.size, c.withData ? input.data() : nullptr, c.usage);
    // Checked before storeOf, which resets the binding itself. The error check follows at once, so
    // that it is not mixed with errors from the read-back.
    EXPECT_EQ(boundArrayBuffer(), 0) << what << ": GL_ARRAY_BUFFER still bound afterwards";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
    ASSERT_NE(buffer, 0u) << what;
    ASSERT_NE(buffer, other) << what;
    // glIsBuffer is true only for a name that has been bound at least once, so a name merely
    // generated would fail here.
    ASSERT_TRUE(glIsBuffer(buffer)) << what;

    const Store store = storeOf(buffer);
    EXPECT_EQ(store.size, static_cast<GLint64>(c.size)) << what << ": GL_BUFFER_SIZE";
    EXPECT_EQ(store.usage, static_cast<GLint>(c.usage)) << what << ": GL_BUFFER_USAGE " << usageName(store.usage);
    if (c.withData) {
        const std::vector<unsigned char> read = contentsOf(buffer, static_cast<size_t>(c.size));
        std::vector<unsigned char> expected(input.begin(), input.begin() + c.size);
        // For the one-byte case this gives the byte 30 followed by 64 sentinels, the same 65 bytes
        // that contentsOf returns after a correct read.
        expected.resize(read.size(), sentinel);
        EXPECT_TRUE(read == expected) << what << ": contents read back differ at " << firstDifference(expected, read);
    }
    glDeleteBuffers(1, &buffer);
    if (other != 0) glDeleteBuffers(1, &other);
}

// The sizes include the extremes 0 and 1 and the odd 4099, which is no multiple of a word. The
// empty store passes no data, and its size of 0 is a real answer, distinct from Store's -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateVBO,
    ::testing::Values(
        CreateCase{"particle store with data", particleBytes, true, GL_DYNAMIC_COPY, Before::nothing},
        CreateCase{"particle store without data", particleBytes, false, GL_DYNAMIC_COPY, Before::nothing},
        CreateCase{"one byte", 1, true, GL_STATIC_DRAW, Before::nothing},
        CreateCase{"odd size, other buffer bound", 4099, true, GL_STREAM_READ, Before::otherBuffer},
        CreateCase{"without data, other buffer bound", 256, false, GL_DYNAMIC_DRAW, Before::otherBuffer},
        CreateCase{"empty store", 0, false, GL_STATIC_COPY, Before::otherBuffer}),
    [](const ::testing::TestParamInfo<CreateCase>& info) { return safeName(info.param.name); });

// ---------------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    // Size and usage of the store that createVBO makes first; `size` and `usage` below are what
    // updateVBO must replace them with.
    GLsizeiptr firstSize;
    GLenum firstUsage;
    GLsizeiptr size;
    bool withData;
    GLenum usage;
    Before before;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateVBO : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateVBO, RespecifiesTheStore) {
    const UpdateCase& c = GetParam();
    ensureGLContext();
    const std::string what = std::string(c.name) + " (" + std::to_string(c.firstSize) + " -> " +
                             std::to_string(c.size) + (c.withData ? ", with data, " : ", null data, ") +
                             usageName(c.usage) + ")";
    // Seeds 2 and 3 give different bytes at every index, for example 59 and 88 at index 0, so old
    // contents left in place cannot pass for the new ones.
    const std::vector<unsigned char> first = pattern(static_cast<size_t>(c.firstSize), 2);
    const std::vector<unsigned char> second = pattern(static_cast<size_t>(c.size) + 16, 3);
    const GLuint buffer = createVBO(c.firstSize, first.data(), c.firstUsage);
    ASSERT_TRUE(glIsBuffer(buffer)) << what;
    GLuint other = 0;
    if (c.before == Before::otherBuffer) {
        glGenBuffers(1, &other);
        glBindBuffer(GL_ARRAY_BUFFER, other);
    } else if (c.before == Before::sameBuffer) {
        // With the target already on the buffer being updated, updateVBO must still leave it
        // unbound rather than restore the earlier binding.
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
    }

    updateVBO(buffer, c.size, c.withData ? second.data() : nullptr, c.usage);
    EXPECT_EQ(boundArrayBuffer(), 0) << what << ": GL_ARRAY_BUFFER still bound afterwards";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << what;
    // The update has to keep the object and its id; deleting it and creating another would leave
    // the id held here without a buffer.
    ASSERT_TRUE(glIsBuffer(buffer)) << what << ": the id no longer names a buffer";

    const Store store = storeOf(buffer);
    // Shows that the store was allocated anew and not just written into: after 8192 -> 17,
    // overwriting the first 17 bytes would leave the size at 8192.
    EXPECT_EQ(store.size, static_cast<GLint64>(c.size)) << what << ": GL_BUFFER_SIZE";
    EXPECT_EQ(store.usage, static_cast<GLint>(c.usage)) << what << ": GL_BUFFER_USAGE " << usageName(store.usage);
    if (c.withData) {
        const std::vector<unsigned char> read = contentsOf(buffer, static_cast<size_t>(c.size));
        std::vector<unsigned char> expected(second.begin(), second.begin() + c.size);
        expected.resize(read.size(), sentinel);
        EXPECT_TRUE(read == expected) << what << ": contents read back differ at " << firstDifference(expected, read);
    }
    if (other != 0) {
        // `other` was bound but never given a store, so its size is still the initial 0. Had the
        // update gone to the buffer bound before, the growing case would show 8192 here.
        EXPECT_EQ(storeOf(other).size, 0) << what << ": the buffer bound before was changed";
        glDeleteBuffers(1, &other);
    }
    glDeleteBuffers(1, &buffer);
}

// The cases cover equal, larger and smaller stores, with and without data. Except in the particle
// resets the usage changes as well, so a usage kept from the first store shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpdateVBO,
    ::testing::Values(
        UpdateCase{"particle reset with data", particleBytes, GL_DYNAMIC_COPY, particleBytes, true, GL_DYNAMIC_COPY,
                   Before::nothing},
        UpdateCase{"particle reset without data", particleBytes, GL_DYNAMIC_COPY, particleBytes, false,
                   GL_DYNAMIC_COPY, Before::nothing},
        UpdateCase{"grows, other buffer bound", 100, GL_STATIC_DRAW, 8192, true, GL_DYNAMIC_COPY,
                   Before::otherBuffer},
        UpdateCase{"shrinks, same buffer bound", 8192, GL_DYNAMIC_COPY, 17, true, GL_STREAM_READ,
                   Before::sameBuffer},
        UpdateCase{"grows without data, same buffer bound", 64, GL_STATIC_DRAW, 5000, false, GL_DYNAMIC_DRAW,
                   Before::sameBuffer},
        UpdateCase{"shrinks without data, other buffer bound", 5000, GL_STATIC_DRAW, 12, false, GL_STATIC_COPY,
                   Before::otherBuffer}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return safeName(info.param.name); });

}  // namespace
