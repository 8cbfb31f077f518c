// Linked into the tests that pin the template's effect (label `effect`): every
// failure they print starts with "the effect changed: ", so that a user who
// replaced the effect sees at once that these tests are about the old one and
// theirs to replace. The default printer is wrapped; only failures are
// rewritten, skips and successes pass unchanged.
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class EffectChangedPrinter : public ::testing::TestEventListener {
public:
    explicit EffectChangedPrinter(::testing::TestEventListener* inner) : inner_(inner) {}

    void OnTestProgramStart(const ::testing::UnitTest& u) override { inner_->OnTestProgramStart(u); }
    void OnTestIterationStart(const ::testing::UnitTest& u, int i) override { inner_->OnTestIterationStart(u, i); }
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpStart(u); }
    void OnEnvironmentsSetUpEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsSetUpEnd(u); }
    void OnTestSuiteStart(const ::testing::TestSuite& s) override { inner_->OnTestSuiteStart(s); }
    void OnTestStart(const ::testing::TestInfo& t) override { inner_->OnTestStart(t); }
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (!r.failed()) {
            inner_->OnTestPartResult(r);
            return;
        }
        const std::string message = "the effect changed: " + std::string(r.message());
        inner_->OnTestPartResult(::testing::TestPartResult(r.type(), r.file_name(), r.line_number(), message.c_str()));
    }
    void OnTestEnd(const ::testing::TestInfo& t) override { inner_->OnTestEnd(t); }
    void OnTestSuiteEnd(const ::testing::TestSuite& s) override { inner_->OnTestSuiteEnd(s); }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownStart(u); }
    void OnEnvironmentsTearDownEnd(const ::testing::UnitTest& u) override { inner_->OnEnvironmentsTearDownEnd(u); }
    void OnTestIterationEnd(const ::testing::UnitTest& u, int i) override { inner_->OnTestIterationEnd(u, i); }
    void OnTestProgramEnd(const ::testing::UnitTest& u) override { inner_->OnTestProgramEnd(u); }

private:
    std::unique_ptr<::testing::TestEventListener> inner_;
};

// Installed before main: gtest_main's InitGoogleTest keeps the listeners.
const bool installed = [] {
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    if (printer != nullptr) listeners.Append(new EffectChangedPrinter(printer));
    return true;
}();

}  // namespace
