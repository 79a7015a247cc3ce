#!/usr/bin/env python3
"""Serves the font table's page on 127.0.0.1 and keeps what it posts.

    serve.py PORTFILE RESULTFILE

GET serves this folder; a POST to /result (the page's figures, sent when
it was loaded with ?post) is written to RESULTFILE. Writes the port to
PORTFILE once it accepts connections, and serves until killed.
"""
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    result = None

    def log_message(self, format, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/result":
            with open(Handler.result + ".tmp", "wb") as f:
                f.write(body)
            os.replace(Handler.result + ".tmp", Handler.result)
        self.send_response(204)
        self.end_headers()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    Handler.result = sys.argv[2]
    handler = functools.partial(Handler, directory=os.path.dirname(os.path.abspath(__file__)))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.replace(sys.argv[1] + ".tmp", sys.argv[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
