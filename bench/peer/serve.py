#!/usr/bin/env python3
"""Serves one folder over HTTP on 127.0.0.1 for the benchmarks.

    serve.py FOLDER PORTFILE

Listens on a free port of the loopback interface only, writes that port to
PORTFILE once it accepts connections, and serves until killed. Quiet: a
benchmark's own output is the table.
"""
import functools
import http.server
import os
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, portfile = sys.argv[1], sys.argv[2]
    handler = functools.partial(QuietHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    # Written under another name and renamed, so a reader never sees half a number.
    with open(portfile + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
