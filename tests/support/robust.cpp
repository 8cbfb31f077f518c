/*
 * Supplies one path, fixed at compile time by a macro.
 */
#include "robust.h"

std::string sdlVideoInitPath() { return TF_SDL_VIDEO_INIT_PATH; }
