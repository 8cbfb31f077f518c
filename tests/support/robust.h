// Helpers of the storm, long-run, link-failure and display-path tests. The
// program runs through ProgramRun (programrun.h); fast, ordered X input comes
// from XInput (xinput.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "programrun.h"
#include "xinput.h"

std::string sdlVideoInitPath();

using Env = std::map<std::string, std::string>;
