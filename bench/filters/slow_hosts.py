#!/usr/bin/env python3
"""Ad and tracker hosts that answer slowly, and pages that use them.

    slow_hosts.py PORTFILE DOCS

Listens on one free port of 127.0.0.1 to 127.0.0.21 (all of them the
loopback interface): 127.0.0.1 serves the pages, the other twenty are ad
and tracker hosts whose every answer takes 500 ms. /ads.html asks each of
them for one thing that EasyList or EasyPrivacy names (scripts, images,
frames, a beacon); /doc/... serves DOCS (Debian's documentation), which
asks for nothing of the kind. Writes the port to PORTFILE once it listens;
serves until killed; logs nothing.
"""
import http.server
import os
import sys
import threading
import time

SLOW_S = 0.5
HOSTS = [f"127.0.0.{n}" for n in range(2, 22)]

# One request a host, each by a path or name the lists block.
KINDS = [
    ("script", "/show.php?ad=1"),            # EasyList: .php?ad=
    ("image", "/ad_pos=top.gif"),            # EasyList: /ad_pos=
    ("frame", "/?view=ad"),                  # EasyList: /?view=ad
    ("script", "/adblock/frontend_loader.js"),
    ("script", "/ads/acctid=7.js"),
]


def ads_page(port):
    parts = []
    for i, host in enumerate(HOSTS):
        kind, path = KINDS[i % len(KINDS)]
        url = f"http://{host}:{port}{path}"
        if kind == "script":
            parts.append(f'<script src="{url}"></script>')
        elif kind == "image":
            parts.append(f'<img src="{url}" width="300" height="50">')
        else:
            parts.append(f'<iframe src="{url}" width="300" height="60"></iframe>')
    body = "".join(parts)
    return ("<!DOCTYPE html><html><head><title>ads</title></head><body>"
            "<h1>An article</h1><p>" + "Its text. " * 200 + "</p>" + body +
            "<div class='ad-slot' style='height:250px;background:#f00'></div>"
            "<p>" + "More text. " * 200 + "</p></body></html>")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    docs = "/"

    def log_message(self, format, *args):
        pass

    def send(self, body, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        host = self.server.server_address[0]
        if os.environ.get("SLOW_HOSTS_LOG"):
            print(host, self.path, file=sys.stderr, flush=True)
        if host != "127.0.0.1":
            time.sleep(SLOW_S)
            return self.send(b"/* ad */", "text/javascript")
        if self.path == "/ads.html":
            return self.send(ads_page(self.server.server_address[1]).encode(), "text/html; charset=utf-8")
        if self.path.startswith("/doc/"):
            path = os.path.normpath(os.path.join(self.docs, self.path[5:].split("?")[0]))
            if path.startswith(self.docs) and os.path.isfile(path):
                kind = {".html": "text/html; charset=utf-8", ".css": "text/css", ".js": "text/javascript",
                        ".png": "image/png", ".svg": "image/svg+xml"}.get(os.path.splitext(path)[1],
                                                                          "application/octet-stream")
                with open(path, "rb") as f:
                    return self.send(f.read(), kind)
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    Handler.docs = os.path.realpath(sys.argv[2])
    first = Server(("127.0.0.1", 0), Handler)
    port = first.server_address[1]
    servers = [first] + [Server((host, port), Handler) for host in HOSTS]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    with open(sys.argv[1] + ".tmp", "w") as f:
        f.write(f"{port}\n")
    os.rename(sys.argv[1] + ".tmp", sys.argv[1])
    threading.Event().wait()


if __name__ == "__main__":
    main()
