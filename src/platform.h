// The platform layer: what guards the program against its surroundings.
// Closed standard streams and a reader that goes away, a missing display,
// dropped files, input floods, a lost display connection and drawables too
// large to present are handled here, at the points of the program's life
// named below. It knows nothing of particles: the application calls it, and
// it calls back only the release the application hands it.
#pragma once

#include <SDL.h>

// Before SDL starts: every closed standard stream is opened on /dev/null,
// and a reader of standard output that goes away no longer ends the process.
void platformBeforeSdl();

// After SDL_Init succeeded. False when SDL landed on its off-screen driver
// without being asked to: SDL's error text then says why, for the start-up
// line. Otherwise switches drop events off, installs the flood filter and
// watches the display connection; should the X connection break,
// `releaseWithoutDisplay` runs before the process ends with status 7.
bool platformAfterSdl(void (*releaseWithoutDisplay)());

// Per event, before the application handles it. False when the event tells
// that the display connection is gone: the loop then ends.
bool platformEvent(SDL_Event& event);

// Per frame, once the queue is empty, with the window's size. False when no
// frame can be presented at that size; it has then waited a little for the
// event that changes that.
bool platformFrame(int width, int height);

// At shut-down after the loop: the exit status, 7 with its line when the
// display connection was lost, 0 otherwise.
int platformExitStatus();

// After the context is current: the first entry point beyond OpenGL 1.1
// that the program calls and the loader did not provide, or null.
const char* platformMissingEntryPoint();

#ifdef __EMSCRIPTEN__
// In the browser WebGL's entry points are linked in: there is nothing to load.
#define GLEW_OK 0
inline int glewInit() { return GLEW_OK; }
#endif
