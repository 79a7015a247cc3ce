#!/usr/bin/env python3
"""Serves one folder over HTTP on 127.0.0.1 for the benchmarks.

    serve.py FOLDER PORTFILE [ADDRESS]

Listens on a free port of the loopback interface only (or of ADDRESS, an
address of a benchmark's own network namespace), writes that port to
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


class Server(http.server.ThreadingHTTPServer):
    # socketserver's default queue of 5 connections overflows when a dozen
    # browsers start at once; the kernel then drops their connections and
    # they try again only after 1 s, then 3 s: the run measured the
    # retransmission timer. Web servers queue hundreds (nginx 511).
    request_queue_size = 1024


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    folder, portfile = sys.argv[1], sys.argv[2]
    address = sys.argv[3] if len(sys.argv) == 4 else "127.0.0.1"
    handler = functools.partial(QuietHandler, directory=folder)
    server = Server((address, 0), handler)
    server.daemon_threads = True
    # Written under another name and renamed, so a reader never sees half a number.
    with open(portfile + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.replace(portfile + ".tmp", portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
