// A Weston compositor of the test process, for runs on SDL's Wayland driver.
#pragma once

#include <memory>
#include <string>

#include "testsupport.h"

// Killed (by its pid) when it goes out of scope.
struct Weston {
    Child child;
    std::string runtimeDir;  // XDG_RUNTIME_DIR for its clients
    std::string socket;      // WAYLAND_DISPLAY for its clients
    ~Weston() { killChild(child); }
};

// Starts Weston with `backend` ("x11-backend.so" on the X server `display`,
// with a 1600x900 output; "headless-backend.so" with `display` ""), in a
// runtime directory of its own inside tempDir(), on a quiet desktop: no
// panel, no input-method client, no animations, a plain background. Waits
// for its socket; throws std::runtime_error with its stderr when it does not
// start.
std::unique_ptr<Weston> startWeston(const std::string& backend, const std::string& display);
