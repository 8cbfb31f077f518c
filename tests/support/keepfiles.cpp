// Linked into every test executable: a failed test keeps its temporary
// files (tempDir()), which its messages name; a passed one removes them.
#include <gtest/gtest.h>

#include "testsupport.h"

static const bool keepFilesOfFailures =
    (keepTempDirWhen([] { return ::testing::UnitTest::GetInstance()->Failed(); }), true);
