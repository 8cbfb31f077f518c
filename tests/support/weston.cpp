/*
 * Launches a Weston process with a private runtime directory and config file, and hands it back
 * once clients can connect. The counter and the process id keep directory and socket names apart
 * between calls, and the returned object owns the child, so dropping it ends the compositor.
 */
#include "weston.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "programrun.h"

std::unique_ptr<Weston> startWeston(const std::string& backend, const std::string& display) {
    static int count = 0;
    auto weston = std::make_unique<Weston>();
    weston->runtimeDir = tempDir() + "/xdg-" + std::to_string(++count);
    mkdir(weston->runtimeDir.c_str(), 0700);
    // The first call in process 4321 gives "tf-wayland-4321-1" and the directory "xdg-1"; the
    // second ends both in 2.
    weston->socket = "tf-wayland-" + std::to_string(getpid()) + "-" + std::to_string(count);
    // A quiet desktop: no panel (nothing to launch by a stray click), no
    // input-method client, no animations (a window is found in the image
    // where it really is, not in a zoom between), a plain background.
    const std::string config = weston->runtimeDir + "/weston.ini";
    if (FILE* file = std::fopen(config.c_str(), "w")) {
        std::fputs("[core]\nidle-time=0\n"
                   "[shell]\npanel-position=none\nlocking=false\nanimation=none\nclose-animation=none\n"
                   "startup-animation=none\nfocus-animation=none\nbackground-color=0xff404040\n"
                   "[input-method]\npath=/bin/true\n",
                   file);
        std::fclose(file);
    }
    std::vector<std::string> argv = {"weston", "--backend=" + backend, "--socket=" + weston->socket,
                                     "--idle-time=0", "--config=" + config};
    if (backend == "x11-backend.so") {
        argv.push_back("--width=1600");
        argv.push_back("--height=900");
    }
    weston->child =
        spawn(argv, {{"XDG_RUNTIME_DIR", weston->runtimeDir}, {"DISPLAY", display.empty() ? "<unset>" : display},
                     {"WAYLAND_DISPLAY", "<unset>"}});
    const std::string socketPath = weston->runtimeDir + "/" + weston->socket;
    struct stat st;
    // The wait also ends when the child dies, so a failed start is reported at once. The second
    // check tells the two endings apart, and covers a Weston that made its socket and then exited.
    // On the throw, the destructor of weston still runs killChild.
    if (!waitUntil([&] { return stat(socketPath.c_str(), &st) == 0 || !running(weston->child); }, 30) ||
        !running(weston->child))
        throw std::runtime_error("weston did not start: " + tail(weston->child.errPath));
    return weston;
}
