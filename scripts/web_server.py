#!/usr/bin/python3
"""Serves the browser pages of a build folder (build/web) on 127.0.0.1.

Only the pages and what they load go out: for every program, NAME.html and
its NAME.js beside it, the NAME.wasm and NAME.data (preloaded files) that
NAME.js fetches. Anything else in the folder (the CMake tree, the
dependencies' sources and logs) and every folder answer 404; there are no
listings. The set is read from the folder at each request, so a rebuild
that adds a program needs no restart.

  web_server.py FOLDER [PORT]     (PORT 8000 by default; 0 picks a free one)

scripts/web serves with it, and the browser tests (tests/web/web_test.py)
import it, so the tests see what a user's browser sees.
"""
import http.server
import os
import re
import sys
import urllib.parse

# What a page loads, by suffix, with the type the browser needs: WebAssembly's
# streaming compilation insists on application/wasm.
TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".data": "application/octet-stream",
}
# One plain name at the top of the folder: no separators, no leading dot.
NAME = re.compile(r"^([A-Za-z0-9][A-Za-z0-9_-]*)(\.html|\.js|\.wasm|\.data)$")


def page_file(folder, url_path):
    """The file a request for `url_path` gets, or None (404)."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(url_path).path)
    match = NAME.match(path[1:]) if path.startswith("/") else None
    if match is None:
        return None
    program = match.group(1)
    # A page is an HTML file with the program's script beside it.
    for made in (program + ".html", program + ".js"):
        if not os.path.isfile(os.path.join(folder, made)):
            return None
    candidate = os.path.join(folder, match.group(0))
    return candidate if os.path.isfile(candidate) else None


class PageHandler(http.server.BaseHTTPRequestHandler):
    folder = None  # set by make_server
    quiet = False

    def answer(self, body):
        target = page_file(self.folder, self.path)
        if target is None:
            self.send_error(404, "Not a page of this build")
            return
        with open(target, "rb") as source:
            content = source.read()
        self.send_response(200)
        self.send_header("Content-Type", TYPES[os.path.splitext(target)[1]])
        self.send_header("Content-Length", str(len(content)))
        # A rebuilt page is fetched again, not taken from the cache.
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if body:
            self.wfile.write(content)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)

    def log_message(self, *args):
        if not self.quiet:
            super().log_message(*args)


def make_server(folder, port, quiet=False):
    """A threading server of the pages in `folder` on 127.0.0.1:`port`, not yet serving."""
    handler = type("Handler", (PageHandler,), {"folder": os.path.abspath(folder), "quiet": quiet})
    return http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    server = make_server(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 8000)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
