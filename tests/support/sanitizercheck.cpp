// Linked into every test executable of a sanitized build: at the end of the
// test run, a report of AddressSanitizer, LeakSanitizer or
// UndefinedBehaviorSanitizer in the standard error of any program the run
// started is a failure, also when the test itself looked no further than the
// program's output or killed it.
#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

const char* const reportMarks[] = {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer",
                                   "ASan runtime", "runtime error:"};

class ChildReports : public ::testing::Environment {
public:
    void TearDown() override {
        for (const std::string& path : childErrorPaths()) {
            const std::string err = readFile(path);
            for (const char* mark : reportMarks) {
                const size_t at = err.find(mark);
                if (at == std::string::npos) continue;
                const size_t from = err.rfind("\n==", at);
                ADD_FAILURE() << "sanitizer report (\"" << mark << "\") in " << path << ":\n"
                              << err.substr(from == std::string::npos ? 0 : from, 6000);
                break;
            }
        }
    }
};

const ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new ChildReports);

}  // namespace
