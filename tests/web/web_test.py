#!/usr/bin/python3
"""Browser tests of a program's page (scripts/web builds it into build/web).

Serves the pages on 127.0.0.1 with the server scripts/web uses
(scripts/web_server.py: the pages and what they load, nothing else of the
folder), starts Debian's headless Chromium on SwiftShader's WebGL 2 and
drives the page through the DevTools protocol: real
key and mouse events, reads of the GPU buffers and uniforms through the
program's test hook (tf_* functions, browser.cpp). The page is opened with
"?hold", so the loop waits before its first frame and the test steps it frame
by frame. Every process started here ends by its pid, and the temporary
folder (browser profile, its temporary files) is removed.

  web_test.py --pages DIR --program NAME --suite mechanics|effect|flood [--screenshot PNG]

Exit status 0 when every case passes, 1 otherwise.
"""
import argparse
import base64
import ctypes
import http.client
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websocket

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import web_server  # noqa: E402  (the one server of the pages, scripts/web's)

DEADLINE = 120.0  # seconds for any one event the test waits for
# Seconds the DevTools socket waits for an answer: a page still busy with a
# flood answers late (the attractor's page after 70,000 clicks on two loaded
# cores took more than 120 s). Waits for events in the page keep DEADLINE;
# this only tells a slow page from a browser that no longer answers.
ANSWER_DEADLINE = 600.0
WIDTH, HEIGHT = 1280, 720  # the canvas the page shows, and the program's reference size
FLOATS_PER_RECORD = 8

# Messages in the console that mean a WebGL call failed.
WEBGL_ERROR_MARKS = ("WebGL:", "GL_INVALID", "GL ERROR", "INVALID_OPERATION", "INVALID_VALUE", "INVALID_ENUM")


def f32(x):
    """x rounded to single precision, as the program's float arithmetic does."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def die_with_parent():
    """In the child before exec: the kernel ends it when this test ends, even
    when the test is killed at its time-out."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


class Failure(Exception):
    pass


def expect(condition, what, expected, actual):
    if not condition:
        raise Failure("%s\n    expected: %s\n    actual:   %s" % (what, expected, actual))


class Browser:
    """One headless Chromium with one page, spoken to over the DevTools protocol."""

    def __init__(self, tmp):
        self.tmp = tmp
        profile = os.path.join(tmp, "profile")
        os.makedirs(profile)
        # Chromium's temporary files and caches go into the private folder too.
        env = dict(os.environ, TMPDIR=tmp, HOME=tmp, XDG_CONFIG_HOME=tmp, XDG_CACHE_HOME=tmp)
        args = [
            "chromium", "--headless", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
            "--user-data-dir=" + profile, "--remote-debugging-port=0", "--no-first-run",
            "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
            "--disable-component-update", "--disable-crash-reporter", "--hide-scrollbars",
            "--window-size=1400,1200", "about:blank",
        ]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses root
        self.log = open(os.path.join(tmp, "chromium.log"), "wb")
        # A session of its own: its helpers (GPU, renderer) share its group id.
        self.proc = subprocess.Popen(args, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True,
                                     preexec_fn=die_with_parent)
        self.ws = None
        self.next_id = 0
        self.events = []
        port_file = os.path.join(profile, "DevToolsActivePort")
        self.wait_until(lambda: os.path.exists(port_file) and open(port_file).read().count("\n") >= 1,
                        "Chromium's DevTools port file", poll=0.05)
        port = int(open(port_file).read().split("\n")[0])
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=DEADLINE))
        page = [t for t in targets if t.get("type") == "page"][0]
        self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=ANSWER_DEADLINE,
                                              suppress_origin=True)
        for domain in ("Page", "Runtime", "Log"):
            self.call(domain + ".enable")

    def wait_until(self, ready, what, poll=0.05):
        """Waits for a condition outside the page (a file, a process), up to the deadline."""
        end = time.monotonic() + DEADLINE
        while not ready():
            if self.proc.poll() is not None:
                raise Failure("Chromium ended (status %d) while waiting for %s" % (self.proc.returncode, what))
            if time.monotonic() > end:
                raise Failure("no %s within %d s" % (what, DEADLINE))
            time.sleep(poll)

    def call(self, method, **params):
        self.next_id += 1
        wanted = self.next_id
        self.ws.send(json.dumps({"id": wanted, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == wanted:
                if "error" in message:
                    raise Failure("%s failed: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def call_many(self, calls):
        """Sends every (method, params) call at once and waits for all their
        answers: the browser queues them in order, as it queues real input,
        instead of one round trip each."""
        first = self.next_id + 1
        for method, params in calls:
            self.next_id += 1
            self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        left = len(calls)
        while left:
            message = json.loads(self.ws.recv())
            if message.get("id", 0) >= first:
                left -= 1
                if "error" in message:
                    raise Failure("call %d of %d failed: %s" % (message["id"] - first + 1, len(calls),
                                                                message["error"]))
            elif "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        """The value of a page expression; a promise is awaited."""
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise Failure("page expression failed: %s\n    %s" % (expression[:200], text))
        return result["result"].get("value")

    def wait_in_page(self, condition, what):
        """Resolves in the page when `condition` (a JS expression) holds, checked
        every animation frame; fails at the deadline."""
        ok = self.evaluate(
            "new Promise(function (done) { var end = performance.now() + %d;"
            " (function check() { var ok = false; try { ok = !!(%s); } catch (e) {}"
            " if (ok) done(true); else if (performance.now() > end) done(false);"
            " else requestAnimationFrame(check); })(); })" % (DEADLINE * 1000, condition))
        expect(ok, "waiting for " + what, "it within %d s" % DEADLINE, "not reached")

    def console_texts(self, since=0):
        texts = []
        for event in self.events[since:]:
            if event["method"] == "Runtime.consoleAPICalled":
                args = event["params"].get("args", [])
                texts.append(" ".join(str(a.get("value", a.get("description", ""))) for a in args))
            elif event["method"] == "Log.entryAdded":
                texts.append(event["params"]["entry"].get("text", ""))
            elif event["method"] == "Runtime.exceptionThrown":
                details = event["params"]["exceptionDetails"]
                texts.append("exception: " + (details.get("exception", {}).get("description") or details.get("text", "")))
        return texts

    def console_errors(self, since=0):
        """Messages at the level of an error and thrown exceptions, from event
        number `since` of the session on."""
        errors = []
        for event in self.events[since:]:
            params = event.get("params", {})
            if event["method"] == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                errors.append(" ".join(str(a.get("value", a.get("description", ""))) for a in params.get("args", [])))
            elif event["method"] == "Log.entryAdded" and params["entry"].get("level") == "error":
                errors.append(params["entry"].get("text", ""))
            elif event["method"] == "Runtime.exceptionThrown":
                details = params["exceptionDetails"]
                errors.append("exception: " + (details.get("exception", {}).get("description") or details.get("text", "")))
        return errors

    def close(self):
        if self.ws is not None:
            try:
                self.ws.close()
            except Exception:
                pass
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        # Helpers that outlive the browser process are in its process group.
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.log.close()


# Runs before the page's own scripts: records, per WebGL program (numbered by
# first use), the vec2 uniform values given since it was last put in use.
TRACE_VEC2 = """
(function () {
  var proto = WebGL2RenderingContext.prototype, use = proto.useProgram, set = proto.uniform2f;
  var programs = [], current = null;
  window.tfVec2s = {};
  proto.useProgram = function (program) {
    current = program;
    if (program) {
      if (programs.indexOf(program) < 0) programs.push(program);
      window.tfVec2s[programs.indexOf(program)] = [];
    }
    return use.call(this, program);
  };
  proto.uniform2f = function (location, x, y) {
    if (current) window.tfVec2s[programs.indexOf(current)].push([Math.fround(x), Math.fround(y)]);
    return set.call(this, location, x, y);
  };
})();
"""


class Page:
    """The program's page in the browser, with the hook's functions."""

    def __init__(self, browser, server, program, pages):
        self.b = browser
        self.server = server  # (host, port) of the page server
        self.program = program
        self.pages = pages  # the folder served
        url = "http://%s:%d/%s.html?hold" % (server[0], server[1], program)
        if not getattr(browser, "traced", False):  # once for every page the browser opens
            self.b.call("Page.addScriptToEvaluateOnNewDocument", source=TRACE_VEC2)
            browser.traced = True
        self.b.call("Page.navigate", url=url)
        self.b.wait_in_page("typeof Module !== 'undefined' && Module.calledRun && Module._tf_frames",
                            "the program to start")
        self.b.evaluate("""
            window.tfRead = function (which) {
              var n = Module._tf_count(), bytes = n * 32, p = Module._malloc(bytes);
              var error = Module._tf_records(which, 0, n, p);
              var view = new Uint8Array(Module.HEAPU8.buffer, p, bytes), s = '';
              for (var i = 0; i < bytes; i += 0x8000) s += String.fromCharCode.apply(null, view.subarray(i, i + 0x8000));
              Module._free(p);
              return {error: error, data: btoa(s)};
            };
            // Fills every float of the source (0) or target (1) buffer with
            // the marker pattern: float j of the buffer is -(1e6 + j).
            window.tfMark = function (which) {
              var n = Module._tf_count() * 8, p = Module._malloc(4 * n);
              var view = new Float32Array(Module.HEAPU8.buffer, p, n);
              for (var j = 0; j < n; ++j) view[j] = -(1e6 + j);
              var error = Module._tf_write_records(which, 0, Module._tf_count(), p);
              Module._free(p);
              return error;
            };
            // The records of buffer `which` that hold the marker pattern:
            // {error, count, first: the first few indices}.
            window.tfMarked = function (which) {
              var records = Module._tf_count(), n = records * 8, p = Module._malloc(4 * n);
              var error = Module._tf_records(which, 0, records, p);
              var view = new Float32Array(Module.HEAPU8.buffer, p, n), count = 0, first = [];
              for (var i = 0; i < records; ++i) {
                var k = 0;
                while (k < 8 && view[8 * i + k] === Math.fround(-(1e6 + 8 * i + k))) ++k;
                if (k == 8 && count++ < 5) first.push(i);
              }
              Module._free(p);
              return {error: error, count: count, first: first};
            };
            window.tfInts = function (f, n) {
              var p = Module._malloc(4 * n); f(p);
              var a = Array.from(new Int32Array(Module.HEAPU8.buffer, p, n)); Module._free(p); return a;
            };
            true""")
        self.count = self.b.evaluate("Module._tf_count()")
        self.canvas = self.b.evaluate(
            "(function () { var r = Module.canvas.getBoundingClientRect(); return [r.left, r.top]; })()")

    def raw_records(self, which):
        """Source (0), target (1) or initial (2) records, as their bytes."""
        result = self.b.evaluate("tfRead(%d)" % which)
        expect(result["error"] == 0, "GL error after reading buffer %d" % which, 0, result["error"])
        return base64.b64decode(result["data"])

    def records(self, which):
        """Source (0), target (1) or initial (2) records, as tuples of 8 floats."""
        return as_records(self.raw_records(which))

    def frames(self):
        return self.b.evaluate("Module._tf_frames()")

    def step(self, n=1):
        """Runs n turns of the program's loop: each handles the queued events, then renders a frame."""
        return self.b.evaluate("(function () { for (var i = 0; i < %d; ++i) Module._tf_step(); return Module._tf_frames(); })()" % n)

    def gl_error(self):
        return self.b.evaluate("Module._tf_gl_error()")

    def mouse(self):
        """The first vec2 each pass gave after putting its program in use, which
        is the mouse uniform (scene.cpp sets mouse, then resolution): the
        feedback pass's, then the draw pass's. Read from the WebGL calls, as
        the uniform may be inactive in the effect's shaders."""
        vec2s = self.b.evaluate("[tfVec2s[0], tfVec2s[1]]")
        return [v for calls in vec2s for v in (calls[0] if calls else [None, None])]

    def viewport(self):
        return self.b.evaluate("tfInts(function (p) { Module._tf_viewport(p); }, 4)")

    def key(self, name, code, keycode):
        for kind in ("keyDown", "keyUp"):
            self.b.call("Input.dispatchKeyEvent", type=kind, key=name, code=code,
                        windowsVirtualKeyCode=keycode, nativeVirtualKeyCode=keycode,
                        text=(" " if name == " " and kind == "keyDown" else ""))

    def mouse_event(self, kind, x, y, button="none", buttons=0):
        """A mouse event at canvas pixel (x, y)."""
        self.b.call("Input.dispatchMouseEvent", type=kind, x=self.canvas[0] + x, y=self.canvas[1] + y,
                    button=button, buttons=buttons, clickCount=1 if kind != "mouseMoved" else 0)


def as_records(raw):
    floats = struct.unpack("<%df" % (len(raw) // 4), raw)
    return [floats[i:i + FLOATS_PER_RECORD] for i in range(0, len(floats), FLOATS_PER_RECORD)]


def same_raw_records(what, expected, actual):
    """same_records on the bytes of two reads, decoded only when they differ."""
    if expected != actual:
        same_records(what, as_records(expected), as_records(actual))


def same_records(what, expected, actual):
    expect(len(expected) == len(actual), what + ": number of records", len(expected), len(actual))
    for i, (e, a) in enumerate(zip(expected, actual)):
        if e != a:
            raise Failure("%s: record %d of %d differs\n    expected: %s\n    actual:   %s" % (what, i, len(expected), e, a))


# ---------------------------------------------------------------------------
# Mechanics: true of every program, whatever its effect.

def case_page_opens(p):
    size = p.b.evaluate("[Module.canvas.width, Module.canvas.height]")
    expect(size == [WIDTH, HEIGHT], "canvas size in pixels", [WIDTH, HEIGHT], size)
    report = p.b.evaluate("document.getElementById('report').value")
    for line in ("OpenGL-version:", "OpenGL-shading-language:", "created OpenGL-context:", "24 bit z-buffer"):
        expect(line in report, "context report in the page's text area", "a line %r" % line, report[:400])
    version = p.b.evaluate("Module.canvas.getContext('webgl2').getParameter(0x1F02)")
    expect(version is not None and "WebGL 2" in version, "the page's context", "WebGL 2", version)


def case_initial_upload(p):
    expect(p.frames() == 0, "frames before the first step (page held)", 0, p.frames())
    same_records("source buffer before the first frame vs the initial records", p.records(2), p.records(0))


def case_frames_advance(p):
    start = p.frames()
    p.b.evaluate("Module._tf_release(), true")
    p.b.wait_in_page("Module._tf_frames() >= %d" % (start + 10), "ten frames from the browser's own loop")
    p.b.evaluate("Module._tf_hold(), true")
    # After holding, the frame count stands still while the test steps it.
    held = p.frames()
    expect(p.step(3) == held + 3, "frames after three steps of the held loop", held + 3, p.frames())


def check_frame_captures(p, what):
    """Steps one frame with the target buffer filled with the marker first.
    The frame's feedback pass must overwrite every record of the target (its
    capture is the new source after the exchange), and the buffer it read
    becomes the new target. A pass that captures nothing leaves the marker."""
    source = p.raw_records(0)
    error = p.b.evaluate("tfMark(1)")
    expect(error == 0, what + ": GL error after marking the target buffer", 0, error)
    marked = p.b.evaluate("tfMarked(1)")
    expect(marked["count"] == p.count, what + ": marked records of the target", p.count, marked)
    p.step()
    same_raw_records(what + ": target after the frame vs the source before it", source, p.raw_records(1))
    left = p.b.evaluate("tfMarked(0)")
    expect(left["error"] == 0, what + ": GL error after reading the new source", 0, left["error"])
    expect(left["count"] == 0, what + ": records of the new source the feedback pass left as they were (the marker)",
           "none", "%d of %d, the first %s" % (left["count"], p.count, left["first"]))


def case_ping_pong(p):
    for turn in range(3):
        check_frame_captures(p, "frame %d" % turn)


def case_space_resets(p):
    p.step(4)
    initial = p.records(2)
    p.key(" ", "Space", 32)
    p.step()
    # The reset re-specified the source with the initial records; that frame's
    # feedback pass read it, and the exchange made it the target.
    same_records("target after the frame that handled space vs the initial records", initial, p.records(1))
    expect(p.gl_error() == 0, "GL error after the reset", 0, p.gl_error())


DRAGS = [
    # (name, button, buttons mask, press at, move to, expected mouse uniform)
    ("left drag", "left", 1, (100, 100), (320, 180), (320 / WIDTH, 180 / HEIGHT)),
    ("right drag", "right", 2, (640, 360), (960, 540), (960 / WIDTH, 540 / HEIGHT)),
    ("left drag to the corner", "left", 1, (960, 540), (1120, 90), (1120 / WIDTH, 90 / HEIGHT)),
]


def case_drag_moves_mouse(p):
    for name, button, mask, start, end, expected in DRAGS:
        p.mouse_event("mouseMoved", *start)
        p.mouse_event("mousePressed", *start, button=button, buttons=mask)
        p.mouse_event("mouseMoved", (start[0] + end[0]) // 2, (start[1] + end[1]) // 2, button=button, buttons=mask)
        p.mouse_event("mouseMoved", *end, button=button, buttons=mask)
        # The button is still held when the loop handles the motion.
        p.step()
        p.mouse_event("mouseReleased", *end, button=button, buttons=0)
        p.step()
        want = [f32(expected[0]), f32(expected[1])] * 2
        got = p.mouse()
        expect(got == want, name + ": mouse uniforms of the feedback and draw passes (x, y, x, y)", want, got)
    # Motion without a button leaves the uniforms where the last drag left them.
    before = p.mouse()
    p.mouse_event("mouseMoved", 200, 600)
    p.step()
    expect(p.mouse() == before, "mouse uniforms after a move without a button", before, p.mouse())


RESIZES = [(800, 450), (1024, 300), (WIDTH, HEIGHT)]


def case_canvas_resizes(p):
    for width, height in RESIZES:
        p.b.evaluate("(function () { var f = document.getElementById('frame');"
                     " f.style.width = '%dpx'; f.style.height = '%dpx'; return true; })()" % (width, height))
        p.b.wait_in_page("Module.canvas.width == %d && Module.canvas.height == %d" % (width, height),
                         "the canvas at %dx%d" % (width, height))
        p.step()
        expect(p.viewport() == [0, 0, width, height], "viewport after resizing to %dx%d" % (width, height),
               [0, 0, width, height], p.viewport())
    p.canvas = p.b.evaluate("(function () { var r = Module.canvas.getBoundingClientRect(); return [r.left, r.top]; })()")


def case_escape_ends(p):
    frames = p.frames()
    p.key("Escape", "Escape", 27)
    p.step()
    expect(p.b.evaluate("Module._tf_running()") == 0, "loop running after Escape", 0, 1)
    expect(p.frames() == frames, "frames after Escape (none rendered)", frames, p.frames())
    p.b.wait_in_page("document.getElementById('status').textContent.indexOf('ended') >= 0",
                     "the page to say the loop ended")


def webgl_complaints(texts):
    return [t for t in texts if any(mark in t for mark in WEBGL_ERROR_MARKS) or t.startswith("exception")]


def lose_and_restore(p):
    """Loses the context and restores it a task after the loss event, once
    the program has asked for it; returns when the restore event has come."""
    p.b.evaluate("""(function () {
      var lose = Module.canvas.getContext('webgl2').getExtension('WEBGL_lose_context');
      window.tfRestored = false;
      Module.canvas.addEventListener('webglcontextlost', function () {
        setTimeout(function () { lose.restoreContext(); }, 0);
      }, {once: true});
      Module.canvas.addEventListener('webglcontextrestored', function () { tfRestored = true; }, {once: true});
      lose.loseContext();
      return true;
    })()""")
    p.b.wait_in_page("tfRestored", "the webglcontextrestored event")


def case_ended_stays_ended(p):
    # The program deleted its context at the end: Emscripten removed the
    # canvas's handlers with it, so nothing asks for a restore, and the page
    # keeps saying that the loop has ended.
    frames = p.frames()
    p.b.evaluate("""(function () {
      window.tfLostAfterEnd = false;
      Module.canvas.addEventListener('webglcontextlost', function () { tfLostAfterEnd = true; }, {once: true});
      Module.canvas.getContext('webgl2').getExtension('WEBGL_lose_context').loseContext();
      return true;
    })()""")
    p.b.wait_in_page("tfLostAfterEnd", "the webglcontextlost event")
    wait_animation_frames(p, 5)
    expect("ended" in status(p), "status line after a loss once the loop ended", "... ended ...", status(p))
    expect(p.step(2) == frames, "frames after two steps of the ended loop", frames, p.frames())


def case_console_clean(p):
    bad = webgl_complaints(p.b.console_texts())
    expect(not bad, "WebGL errors or exceptions in the console", "none", bad)


# The state initGL fixes, and the viewport, as WebGL reports them.
GL_STATE = """(function () {
  var gl = Module.canvas.getContext('webgl2');
  return [gl.BLEND, gl.DEPTH_TEST, gl.BLEND_SRC_RGB, gl.BLEND_DST_RGB, gl.BLEND_SRC_ALPHA, gl.BLEND_DST_ALPHA,
          gl.BLEND_EQUATION_RGB, gl.BLEND_EQUATION_ALPHA].map(function (e) { return gl.getParameter(e); })
    .concat(Array.from(gl.getParameter(gl.COLOR_CLEAR_VALUE)), Array.from(gl.getParameter(gl.VIEWPORT)));
})()"""
BACKGROUND = (25, 25, 31)  # the clear colour (0.098, 0.098, 0.12) in bytes
# [an error GL held before, GL's error for a float colour renderbuffer]: WebGL
# 2 allows the latter only with EXT_color_buffer_float enabled, which
# Emscripten does with the context.
FLOAT_RENDERBUFFER_ERROR = """(function () {
  var gl = Module.canvas.getContext('webgl2'), before = gl.getError(), rb = gl.createRenderbuffer();
  gl.bindRenderbuffer(gl.RENDERBUFFER, rb);
  gl.renderbufferStorage(gl.RENDERBUFFER, gl.RGBA32F, 4, 4);
  var error = gl.getError();
  gl.bindRenderbuffer(gl.RENDERBUFFER, null);
  gl.deleteRenderbuffer(rb);
  return [before, error];
})()"""


def frame_pixels(p):
    """Steps one frame and reads the canvas back in the same task, before the
    browser takes the frame: (pixels of the clear colour, other pixels)."""
    return p.b.evaluate("""(function () {
      Module._tf_step();
      var gl = Module.canvas.getContext('webgl2'), w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
      var px = new Uint8Array(w * h * 4), background = 0;
      gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
      for (var i = 0; i < px.length; i += 4)
        if (Math.abs(px[i] - %d) <= 2 && Math.abs(px[i + 1] - %d) <= 2 && Math.abs(px[i + 2] - %d) <= 2) ++background;
      return [background, w * h - background];
    })()""" % BACKGROUND)


def wait_animation_frames(p, n):
    p.b.evaluate("new Promise(function (done) { var left = %d;"
                 " (function next() { if (left-- <= 0) done(true); else requestAnimationFrame(next); })(); })" % n)


def status(p):
    return p.b.evaluate("document.getElementById('status').textContent")


def case_context_restored(p):
    state = p.b.evaluate(GL_STATE)
    errors = p.b.evaluate(FLOAT_RENDERBUFFER_ERROR)
    expect(errors == [0, 0], "GL errors before and of a float renderbuffer before the loss", [0, 0], errors)
    pixels = frame_pixels(p)
    expect(pixels[1] > 0, "pixels other than the background before the loss", "> 0", pixels)
    console_before = len(p.b.console_texts())
    # The test's own listeners, added after the program's: when they see an
    # event, the program has handled it.
    p.b.evaluate("""(function () {
      window.tfLose = Module.canvas.getContext('webgl2').getExtension('WEBGL_lose_context');
      window.tfContextEvents = [];
      ['webglcontextlost', 'webglcontextrestored'].forEach(function (name) {
        Module.canvas.addEventListener(name, function () { tfContextEvents.push(name); });
      });
      return true;
    })()""")
    # The browser's own loop runs through the loss (the event comes a task
    # later, after a frame or so): from the event on it must not render.
    p.b.evaluate("Module._tf_release(), tfLose.loseContext(), true")
    p.b.wait_in_page("tfContextEvents.indexOf('webglcontextlost') >= 0", "the webglcontextlost event")
    frames = p.frames()
    wait_animation_frames(p, 30)
    expect("WebGL context lost" in status(p), "status line 30 animation frames after the loss",
           "WebGL context lost ...", status(p))
    expect(p.frames() == frames, "frames counted while the context is lost (loop released)", frames, p.frames())
    expect(p.step(3) == frames, "frames after three steps while the context is lost", frames, p.frames())
    p.b.evaluate("Module._tf_hold(), tfLose.restoreContext(), true")
    p.b.wait_in_page("tfContextEvents.indexOf('webglcontextrestored') >= 0", "the webglcontextrestored event")
    expect(p.frames() == frames, "frames between the loss and the restore", frames, p.frames())
    same_raw_records("source buffer after the restore vs the initial records", p.raw_records(2), p.raw_records(0))
    expect(p.b.evaluate(GL_STATE) == state, "the fixed GL state and the viewport after the restore", state,
           p.b.evaluate(GL_STATE))
    errors = p.b.evaluate(FLOAT_RENDERBUFFER_ERROR)
    expect(errors == [0, 0],
           "GL errors before and of a float renderbuffer after the restore (extensions enabled again)", [0, 0], errors)
    check_frame_captures(p, "the first frame after the restore")
    pixels = frame_pixels(p)
    expect(pixels[1] > 0 and pixels[0] > pixels[1], "canvas after the restore: (background, other) pixels",
           "mostly background, some other", pixels)
    start = p.frames()
    p.b.evaluate("Module._tf_release(), true")
    p.b.wait_in_page("Module._tf_frames() >= %d" % (start + 10), "ten frames of the browser's loop after the restore")
    p.b.evaluate("Module._tf_hold(), true")
    p.b.wait_in_page("document.getElementById('status').textContent.indexOf('Frame') == 0",
                     "the status line to count frames again")
    expect(p.gl_error() == 0, "GL error after the restore", 0, p.gl_error())
    bad = webgl_complaints(p.b.console_texts()[console_before:])
    expect(not bad, "WebGL errors or exceptions in the console since the loss", "none", bad)


def fetch(server, path):
    """GET path from the page server: (status, content type, body)."""
    connection = http.client.HTTPConnection(server[0], server[1], timeout=DEADLINE)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        connection.close()


# (path, status, a file of the folder behind it or None); {p} is the program.
SERVED = [
    ("/{p}.html", 200, "{p}.html"),
    ("/{p}.html?hold", 200, "{p}.html"),
    ("/{p}.js", 200, "{p}.js"),
    ("/{p}.wasm", 200, "{p}.wasm"),
    ("/", 404, None),
    ("/CMakeCache.txt", 404, None),
    ("/cmake/CMakeCache.txt", 404, "cmake/CMakeCache.txt"),
    ("/cmake/configure.log", 404, "cmake/configure.log"),
    ("/cmake/", 404, "cmake"),
    ("/deps/", 404, "deps"),
    ("/deps", 404, "deps"),
    ("/deps/prefix/lib/libSDL2.a", 404, "deps/prefix/lib/libSDL2.a"),
    ("/deps/prefix/lib/pkgconfig/sdl2.pc", 404, "deps/prefix/lib/pkgconfig/sdl2.pc"),
    ("/cmake/../{p}.js", 404, "{p}.js"),
    ("/%2e%2e/README.md", 404, None),
    ("/{p}.js/", 404, None),
    ("/{p}.html.in", 404, None),
    ("/no-such-program.wasm", 404, None),
]
TYPES = {".html": "text/html", ".js": "text/javascript", ".wasm": "application/wasm"}


def case_server_pages_only(p):
    for path, status, behind in SERVED:
        path = path.format(p=p.program)
        if behind is not None:
            behind = os.path.join(p.pages, behind.format(p=p.program))
            expect(os.path.exists(behind), "the folder's " + behind + " (asked for as " + path + ")",
                   "present", "missing")
        got, kind, body = fetch(p.server, path)
        expect(got == status, "status of GET " + path, status, got)
        if status == 200:
            expect(body == open(behind, "rb").read(), "body of GET " + path, "the file " + behind, "other bytes")
            want = TYPES[os.path.splitext(behind)[1]]
            expect(kind.split(";")[0] == want, "content type of " + path, want, kind)
    # Whatever else lies at the top of the folder (the CMake tree, the
    # dependencies, logs) stays there; a page's files are the only ones out.
    for name in sorted(os.listdir(p.pages)):
        if os.path.isfile(os.path.join(p.pages, name)) and name.endswith((".html", ".js", ".wasm", ".data")):
            continue
        for path in ("/" + name, "/" + name + "/"):
            got = fetch(p.server, path)[0]
            expect(got == 404, "status of GET %s (not a page's)" % path, 404, got)


MECHANICS = [
    ("the server gives the pages and what they load, nothing else", case_server_pages_only),
    ("page opens with a 1280x720 WebGL 2 canvas and the context report", case_page_opens),
    ("the initial records are uploaded", case_initial_upload),
    ("frames advance in the browser's loop", case_frames_advance),
    ("feedback pass writes the other buffer and the buffers swap", case_ping_pong),
    ("space resets the records without a WebGL error", case_space_resets),
    ("a drag reaches the mouse uniforms", case_drag_moves_mouse),
    ("the canvas can be resized", case_canvas_resizes),
    ("a lost WebGL context pauses the loop; restored, the page draws again", case_context_restored),
    ("Escape ends the loop", case_escape_ends),
    ("a context lost after the end leaves the page saying the loop ended", case_ended_stays_ended),
    ("the console holds no WebGL error", case_console_clean),
]


# Floods: what the desktop program meets in its StoppedFlood rows
# (tests/input), the page meets between two turns of its loop. SDL queues
# each DOM event as its handler runs, whether or not a turn of the loop runs
# to take it; SDL keeps at most 65,535 and drops the rest, and the platform
# layer's flood filter keeps its queue short. The Escape release after the
# flood must still end the loop within 5 s of the flood's end.
# 40,000 mousedown/mouseup pairs, real input through the DevTools protocol:
# 80,000 events, beyond SDL's queue by themselves, so that without the filter
# the Escape release behind them would be dropped.
FLOOD_CLICKS = 40000
FLOOD_CROSSINGS = 40000   # the canvas left and entered, 20,000 times each
FLOOD_RESIZES = 60        # the frame resized, once per animation frame
FLOOD_BLOCK_MS = 5000     # the slow task of the second case
FLOOD_END_WITHIN_MS = 5000

# The test's own listeners, on the window in the capture phase (before SDL's,
# which sit on the canvas and the window): counts of the flood's events aimed
# at the canvas and the page's clock at the last of them, at the Escape
# release and at the first animation frame that finds the loop ended.
# tfReleaseOnEscape: the Escape release also releases the held loop, so that
# the pause ends with the flood, as a slow frame does, not a DevTools round
# trip later.
FLOOD_RECORDER = """(function () {
  window.tfFlood = {counts: {}, floodEnd: null, escape: null, ended: null, resizes: 0};
  window.tfReleaseOnEscape = false;
  ['mousedown', 'mouseup', 'mouseover', 'mouseout', 'mouseenter', 'mouseleave'].forEach(function (name) {
    window.addEventListener(name, function (e) {
      if (e.target !== Module.canvas) return;
      tfFlood.counts[name] = (tfFlood.counts[name] || 0) + 1;
      tfFlood.floodEnd = performance.now();
    }, true);
  });
  window.addEventListener('resize', function () { ++tfFlood.resizes; tfFlood.floodEnd = performance.now(); }, true);
  window.addEventListener('keyup', function (e) {
    if (e.key !== 'Escape') return;
    tfFlood.escape = performance.now();
    tfFlood.framesAtEscape = Module._tf_frames();
    requestAnimationFrame(function () { tfFlood.firstFrame = performance.now(); });
    if (tfReleaseOnEscape) Module._tf_release();
  }, true);
  (function watch() {
    if (!Module._tf_running()) tfFlood.ended = performance.now(); else requestAnimationFrame(watch);
  })();
  return true;
})()"""

# Crossings dispatched on the canvas in one task, in the order a browser
# fires them: mouseout and mouseleave as the pointer leaves below the
# canvas, mouseover and mouseenter as it comes back to (300, 300).
FLOOD_CROSS = """(function (n) {
  var c = Module.canvas, r = c.getBoundingClientRect(), x = r.left + 300, inY = r.top + 300, outY = r.bottom + 40;
  for (var i = 0; i < n; ++i) {
    var leaving = i %% 2 == 0, at = {clientX: x, clientY: leaving ? outY : inY, screenX: x, screenY: leaving ? outY : inY};
    var over = Object.assign({bubbles: true, cancelable: true}, at);
    c.dispatchEvent(new MouseEvent(leaving ? 'mouseout' : 'mouseover', over));
    c.dispatchEvent(new MouseEvent(leaving ? 'mouseleave' : 'mouseenter', at));
  }
  return true;
})(%d)"""

# The frame resized through the page's own path (its ResizeObserver sends
# the window a resize event, on which SDL resizes the canvas), one size a
# frame between 1000 and 1280 pixels wide, ending at 1280x720.
FLOOD_RESIZE = """new Promise(function (done) {
  var f = document.getElementById('frame'), left = %d;
  (function next() {
    f.style.width = (left %% 2 ? 1000 : %d) + 'px';
    if (left-- <= 0) done(true); else requestAnimationFrame(next);
  })();
})"""


def flood_clicks_then_escape(p):
    """40,000 clicks at canvas pixel (300, 300) and the Escape press and
    release, all sent at once as real input: the browser queues them and
    hands them to the page in order, one task each (clicks, unlike pointer
    moves, are not merged)."""
    x, y = p.canvas[0] + 300, p.canvas[1] + 300
    calls = []
    for _ in range(FLOOD_CLICKS):
        calls.append(("Input.dispatchMouseEvent", {"type": "mousePressed", "x": x, "y": y, "button": "left",
                                                   "buttons": 1, "clickCount": 1}))
        calls.append(("Input.dispatchMouseEvent", {"type": "mouseReleased", "x": x, "y": y, "button": "left",
                                                   "buttons": 0, "clickCount": 1}))
    for kind in ("keyDown", "keyUp"):
        calls.append(("Input.dispatchKeyEvent", {"type": kind, "key": "Escape", "code": "Escape",
                                                 "windowsVirtualKeyCode": 27, "nativeVirtualKeyCode": 27}))
    p.b.call_many(calls)


def check_flood_reached(p, resizes):
    counts = p.b.evaluate("tfFlood.counts")
    want = {"mousedown": FLOOD_CLICKS, "mouseup": FLOOD_CLICKS}
    for name in ("mouseout", "mouseleave", "mouseover", "mouseenter"):
        want[name] = FLOOD_CROSSINGS // 2
    expect(counts == want, "the flood's events the canvas received", want, counts)
    got = p.b.evaluate("tfFlood.resizes")
    expect(got >= resizes, "resize events the window received", ">= %d" % resizes, got)
    expect(p.b.evaluate("tfFlood.escape") is not None, "the Escape release reached the page", "it", "none")


def check_flood_ended(p, what, console_from):
    """The observation case_escape_ends makes, with the time from the flood's
    end, on the page's clock."""
    p.b.wait_in_page("document.getElementById('status').textContent.indexOf('ended') >= 0",
                     "the page to say the loop ended")
    expect(p.b.evaluate("Module._tf_running()") == 0, what + ": loop running after the flood and Escape", 0, 1)
    times = p.b.evaluate("tfFlood")
    expect(times["ended"] is not None and times["ended"] >= times["escape"],
           what + ": the page's watch saw the loop end, after the Escape release", "a time", times)
    after = times["ended"] - times["floodEnd"]
    print("  %s: the loop ended %.0f ms after the flood's end (the Escape release came %.0f ms after it,"
          " the next animation frame %.0f ms after it)"
          % (what, after, times["escape"] - times["floodEnd"], times["firstFrame"] - times["floodEnd"]))
    expect(after <= FLOOD_END_WITHIN_MS, what + ": time from the flood's end to the loop's end",
           "<= %d ms" % FLOOD_END_WITHIN_MS, "%.0f ms" % after)
    expect(p.frames() == p.step(2), what + ": frames after two steps of the ended loop", "none more", p.frames())
    bad = p.b.console_errors(console_from) + webgl_complaints(p.b.console_texts(console_from))
    expect(not bad, what + ": errors in the console", "none", bad)


def case_flood_while_held(p):
    # The loop held (tf_hold) is a slow frame as SDL sees it: DOM events
    # reach its queue, no turn of the loop takes them out. The whole flood,
    # then Escape, lands in that pause; the Escape release ends it.
    console_from = len(p.b.events)
    p.b.evaluate("Module._tf_release(), true")
    p.b.wait_in_page("Module._tf_frames() >= 10", "ten frames of the browser's loop")
    # The real pointer onto the clicks' pixel first: its own crossing is not the flood's.
    p.mouse_event("mouseMoved", 300, 300)
    p.b.evaluate(FLOOD_RECORDER)
    p.b.evaluate("Module._tf_hold(), true")
    frames = p.frames()
    p.b.evaluate(FLOOD_CROSS % FLOOD_CROSSINGS)
    p.b.evaluate(FLOOD_RESIZE % (FLOOD_RESIZES, WIDTH))
    p.b.evaluate("tfReleaseOnEscape = true")
    flood_clicks_then_escape(p)
    check_flood_reached(p, FLOOD_RESIZES)
    # Every turn of the loop that renders counts a frame: none ran in the pause.
    held = p.b.evaluate("tfFlood.framesAtEscape")
    expect(held == frames, "frames while the loop was held, at the Escape release", frames, held)
    check_flood_ended(p, "held loop", console_from)


def case_flood_in_slow_task(p):
    # The browser's own loop runs. The crossings come in one task; the first
    # click's task then keeps the main thread for 5 s, as a slow frame would,
    # while the rest of the clicks and Escape wait in the browser, which
    # hands them to the page after it, with the animation frames between.
    console_from = len(p.b.events)
    p.b.evaluate("Module._tf_release(), true")
    p.b.wait_in_page("Module._tf_frames() >= 10", "ten frames of the browser's loop")
    # The real pointer onto the clicks' pixel first: its own crossing is not the flood's.
    p.mouse_event("mouseMoved", 300, 300)
    p.b.evaluate(FLOOD_RECORDER)
    p.b.evaluate(FLOOD_CROSS % FLOOD_CROSSINGS)
    p.b.evaluate("(function () { window.tfBlocked = null;"
                 " window.addEventListener('mousedown', function () {"
                 " var start = performance.now(), end = start + %d; while (performance.now() < end) {}"
                 " tfBlocked = [start, performance.now(), tfFlood.counts.mousedown];"
                 " }, {capture: true, once: true}); return true; })()" % FLOOD_BLOCK_MS)
    flood_clicks_then_escape(p)
    check_flood_reached(p, 0)
    blocked = p.b.evaluate("tfBlocked")
    expect(blocked is not None and blocked[2] == 1, "the slow task at the first click",
           "[start, end, 1 click seen]", blocked)
    print("  slow task: %.0f ms at the first click; the flood ended %.0f ms after it"
          % (blocked[1] - blocked[0], p.b.evaluate("tfFlood.floodEnd") - blocked[1]))
    check_flood_ended(p, "slow task", console_from)


FLOOD = [
    ("a flood while the loop is held, then Escape: the loop ends within 5 s", case_flood_while_held),
    ("a flood behind a 5 s task of the page, then Escape: the loop ends within 5 s", case_flood_in_slow_task),
]


# ---------------------------------------------------------------------------
# The template's effect: each step adds one constant to the first component of
# every record and keeps the rest; the constant is observed, not assumed.

STEPS = 6


def run_from_start(p, frames):
    history = [p.records(0)]
    for _ in range(frames):
        p.step()
        history.append(p.records(0))
    return history


def case_template_step(p):
    history = run_from_start(p, STEPS)
    increment = history[1][0][0] - history[0][0][0]
    expect(increment > 0, "first component's change in the first frame", "> 0", increment)
    for frame in range(1, STEPS + 1):
        before, after = history[frame - 1], history[frame]
        for i in range(p.count):
            want = (f32(before[i][0] + increment),) + before[i][1:]
            if after[i] != want:
                raise Failure("frame %d, record %d of %d: expected the previous record with %r added to x\n"
                              "    expected: %s\n    actual:   %s" % (frame, i, p.count, increment, want, after[i]))
    p.history = history


def case_reset_repeats_first_frames(p):
    p.key(" ", "Space", 32)
    for frame in range(1, STEPS + 1):
        p.step()
        same_records("source %d frames after the reset vs %d frames after the start" % (frame, frame),
                     p.history[frame], p.records(0))
    expect(p.gl_error() == 0, "GL error after the reset", 0, p.gl_error())
    case_console_clean(p)


def case_restore_repeats_first_frames(p):
    lose_and_restore(p)
    for frame in range(1, STEPS + 1):
        p.step()
        same_records("source %d frames after the restore vs %d frames after the start" % (frame, frame),
                     p.history[frame], p.records(0))
    expect(p.gl_error() == 0, "GL error after the restore", 0, p.gl_error())
    case_console_clean(p)


EFFECT_CASES = {
    "transform-feedback": [
        ("each frame adds the first frame's increment to x of every record", case_template_step),
        ("after a reset the records repeat the first frames", case_reset_repeats_first_frames),
        ("after a lost context is restored the records repeat the first frames", case_restore_repeats_first_frames),
    ],
}


def take_screenshot(p, path):
    """The page after a hundred frames of the browser's own loop."""
    expect(p.b.evaluate("Module._tf_running()") == 1, "loop running for the screenshot", 1, 0)
    start = p.frames()
    p.b.evaluate("Module._tf_release(), true")
    p.b.wait_in_page("Module._tf_frames() >= %d" % (start + 100), "a hundred frames before the screenshot")
    p.b.evaluate("Module._tf_hold(), true")
    shot = p.b.call("Page.captureScreenshot", format="png",
                    clip={"x": 0, "y": 0, "width": 1320, "height": 1080, "scale": 1})
    with open(path, "wb") as out:
        out.write(base64.b64decode(shot["data"]))
    print("screenshot: " + path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--suite", choices=("mechanics", "effect", "flood"), required=True)
    parser.add_argument("--screenshot")
    args = parser.parse_args()

    page_file = os.path.join(args.pages, args.program + ".html")
    if not os.path.exists(page_file):
        print("no page %s: build it with scripts/web build" % page_file)
        return 1
    cases = {"mechanics": MECHANICS, "flood": FLOOD}.get(args.suite) or EFFECT_CASES.get(args.program, [])
    if not cases:
        print("no effect cases for %s" % args.program)
        return 1

    tmp = tempfile.mkdtemp(prefix="tf-web-")
    server = web_server.make_server(args.pages, 0, quiet=True)
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    browser = None
    failed = 0
    try:
        browser = Browser(tmp)
        page = None
        for name, case in cases:
            # The flood cases end the loop: each opens the page afresh.
            if page is None or args.suite == "flood":
                page = Page(browser, server.server_address[:2], args.program, os.path.abspath(args.pages))
            try:
                case(page)
                print("[ OK ] " + name)
            except Failure as failure:
                failed += 1
                print("[FAIL] %s\n  %s" % (name, failure))
        if args.screenshot:
            take_screenshot(page, args.screenshot)
    except Failure as failure:
        failed += 1
        print("[FAIL] setting up the page\n  %s" % failure)
    finally:
        if browser is not None:
            if failed:
                print("console:\n  " + "\n  ".join(browser.console_texts()[-40:]))
            browser.close()
        server.shutdown()
        server.server_close()
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d of %d cases failed" % (failed, len(cases)) if failed else "all %d cases passed" % len(cases))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
