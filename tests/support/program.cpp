// The program a test executable runs: each executable is linked once for
// every program it tests, with that program's path and effect.
#include "testsupport.h"

std::string programPath() { return TF_PROGRAM_PATH; }
std::string programName() { return TF_PROGRAM_NAME; }
