#!/usr/bin/env python3
"""Serves one folder over HTTP on 127.0.0.1 for bench/formats/run.sh, and
keeps what pages send to /__seen?tag=T&v=JSON (the probe's answer under
brisvane-capture) as JSON lines in SEENFILE.

    serve_seen.py FOLDER PORTFILE SEENFILE
"""
import functools
import http.server
import json
import os
import sys
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    seen_file = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path != '/__seen':
            return super().do_GET()
        query = urllib.parse.parse_qs(parts.query)
        record = {'tag': query.get('tag', [''])[0], 'seen': json.loads(query.get('v', ['{}'])[0])}
        with open(self.seen_file, 'a') as out:
            out.write(json.dumps(record) + '\n')
        self.send_response(204)
        self.end_headers()


def main():
    folder, portfile, seenfile = sys.argv[1:4]
    Handler.seen_file = seenfile
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    with open(portfile + '.tmp', 'w') as out:
        out.write(f'{server.server_address[1]}\n')
    os.replace(portfile + '.tmp', portfile)
    server.serve_forever()


if __name__ == '__main__':
    main()
