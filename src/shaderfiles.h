// Where the effect's shader texts come from, for messages that say where a
// build failed: each text is a file beside the effect's source
// (effectShaderFiles), and the build's #line directive makes the driver's
// line numbers the file's. The library prints the driver's logs; these name
// the file, the stage and the line beside them.
#pragma once

#include <string>

#include "utils.h"

// The two programs and the four texts, in effectShaderFiles' order.
enum ShaderProgram { kFeedbackProgram = 0, kRenderProgram = 1 };
enum ShaderText { kFeedbackVertex = 0, kFeedbackFragment = 1, kRenderVertex = 2, kRenderFragment = 3 };

// The text's own source, its file and its stage ("render vertex shader").
const char* shaderTextSource(int text);
const char* shaderTextStage(int text);

// The driver's compile log of `text`, one line per message: "FILE:LINE:
// STAGE: message" where the message names a line, else "FILE: STAGE:
// message".
std::string describeCompileLog(int text, const char* log);

// Around the build of a program in the set-up. While it runs, a text that
// does not compile stops the process in the library (its compile log, then
// its diagnostic); the stop then also prints where: the described log and a
// last line naming the program and its files. After it, a program that did
// not link is remembered for reportShaderFailures.
void shaderBuildStarts(int program);
void shaderBuildEnds(int program, bool linked);
// After the context report: one line per program that did not link, naming
// it and its files, so the failure does not scroll away behind the report.
void reportShaderFailures();
