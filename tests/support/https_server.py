"""A small HTTPS server on loopback for tests of the model-hub download.

Usage: https_server.py CERT KEY ROUTES LOG PORTFILE

ROUTES is a JSON file, read again for every request, mapping a request path to a response:
  {"status": 200, "body": "text" | "file": "/path", "headers": {...},
   "location": "/other" (a 302 redirect), "short_by": N (announce N more bytes than are sent)}
Paths without a route get 404. Each request is appended to LOG as one JSON line with its path
and headers. The chosen port is written to PORTFILE once the server listens.
"""
import http.server
import json
import os
import ssl
import sys
import threading
import time

cert, key, routes_path, log_path, port_path = sys.argv[1:6]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(json.dumps({"path": self.path, "headers": dict(self.headers)}) + "\n")
        with open(routes_path) as f:
            route = json.load(f).get(self.path)
        if route is None:
            route = {"status": 404, "body": "Entry not found"}
        if "file" in route:
            with open(route["file"], "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        status = route.get("status", 302 if "location" in route else 200)
        self.send_response(status)
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if "location" in route:
            self.send_header("Location", route["location"])
        short_by = route.get("short_by", 0)
        self.send_header("Content-Length", str(len(body) + short_by))
        if short_by:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()


def exit_with_parent(parent):
    # A test binary that dies without stopping the server must not leave it behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_path + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_path + ".tmp", port_path)
server.serve_forever()
