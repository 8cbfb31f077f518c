// Helpers of the tests that run the program in odd surroundings (input,
// display, texture). The program runs through ProgramRun (programrun.h) with
// the probe; X input, window requests, keymap changes and XDND drops come
// from XInput (xinput.h).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "programrun.h"
#include "xinput.h"

using Env = std::map<std::string, std::string>;

std::string launcherPath();  // tf_launch: the program with a closed or broken standard stream
std::string decoderPath();   // tf_decode: SDL_image alone on one file
std::string texturePath();   // tf_texture: createTexture alone on files, one after another
std::string sdlVideoInitPath();  // tf_sdl_video_init: SDL's video start-up alone

// The mouse uniform of the frame's feedback pass (of its render pass when
// the feedback pass set none); false when neither was set in that frame.
bool frameMouse(const FrameLine& frame, float mouse[2]);
// The frame's mouse uniform is exactly (x, y).
bool mouseIs(const FrameLine& frame, const float expected[2]);

// The GL error flags the probe read before each SDL_GL_GetAttribute call
// (TF_PROBE_ATTRIBUTE_LOG).
std::vector<unsigned> readAttributeErrors(const std::string& path);

// Resident set size of a process in bytes, from /proc/PID/statm.
long residentBytes(pid_t pid);

// The last line of the file, "" if none.
std::string lastLine(const std::string& path);
