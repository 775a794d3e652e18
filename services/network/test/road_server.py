"""An HTTP/1.1 server for the network service's road tests.

Listens on 127.0.0.1 on a port the system picks and prints it on the first
line. It stops by itself after the time limit given as its only argument
(seconds, default 120), so a test that dies cannot leave it running.

GET paths:
  /json/version   200, a small JSON document, byte for byte
  /chunked        200, the body in two chunks
  /gzip           200, a gzip-encoded body
  /empty          200 with Content-Length 0
  /missing        404 with a body
  /silent         the request is read and never answered
  /short          Content-Length 100, then 10 bytes and the connection closes
  /redirect       302 to /json/version
  /auth           401 with a Basic challenge
  /big?n=N        200 with N bytes of a repeating pattern
  /headers        200, the request's header lines as received
  /count          200, "<GETs> <OPTIONS>" seen so far on /cors/ paths
  /dictionary     200, a body offered as a shared dictionary for /headers
/cors/ paths answer OPTIONS with the Access-Control-* headers named in the
query (allow-origin, allow-methods, allow-headers, max-age, status,
location) and every method with the allow-origin header and the body
"cors". A redirect is given with location=...
"""

import gzip
import http.server
import socketserver
import sys
import threading
import time
import urllib.parse

VERSION = (b'{"Browser":"Vellum/131.0.6778.0",'
           b'"webSocketDebuggerUrl":"ws://127.0.0.1/dizirire/browser/x"}')
counts = {"GET": 0, "OPTIONS": 0}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body leave in one write: two small writes in a row would wait
    # for the peer's delayed acknowledgement.
    wbufsize = 1 << 16

    def log_message(self, *args):
        pass

    def send(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def cors(self, method):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with lock:
            counts[method if method == "OPTIONS" else "GET"] += 1
        length = int(self.headers.get("Content-Length", "0"))
        if length:
            self.rfile.read(length)
        headers = []
        if "allow-origin" in query:
            headers.append(("Access-Control-Allow-Origin", query["allow-origin"]))
        if method == "OPTIONS":
            for key, name in (("allow-methods", "Access-Control-Allow-Methods"),
                              ("allow-headers", "Access-Control-Allow-Headers"),
                              ("max-age", "Access-Control-Max-Age")):
                if key in query:
                    headers.append((name, query[key]))
            status = int(query.get("status", "200"))
            headers.append(("X-Request-Headers",
                            self.headers.get("Access-Control-Request-Headers", "")))
            return self.send(status, b"", headers)
        if "location" in query:
            headers.append(("Location", query["location"]))
            return self.send(302, b"", headers)
        return self.send(200, b"cors", headers)

    def do_OPTIONS(self):
        if self.path.startswith("/cors/"):
            return self.cors("OPTIONS")
        return self.send(405, b"")

    def do_POST(self):
        if self.path.startswith("/cors/"):
            return self.cors("POST")
        return self.send(405, b"")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith("/cors/"):
            return self.cors("GET")
        if path == "/json/version":
            return self.send(200, VERSION, [("Content-Type", "application/json")])
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for piece in (b'{"a":', b"1}"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if path == "/gzip":
            return self.send(200, gzip.compress(b'{"packed":true}'),
                             [("Content-Encoding", "gzip")])
        if path == "/empty":
            return self.send(200, b"")
        if path == "/missing":
            return self.send(404, b"not here")
        if path == "/silent":
            time.sleep(3600)
            return
        if path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            return
        if path == "/redirect":
            return self.send(302, b"moved", [("Location", "/json/version")])
        if path == "/auth":
            return self.send(401, b"who", [("WWW-Authenticate", 'Basic realm="r"')])
        if path == "/big":
            n = int(dict(urllib.parse.parse_qsl(url.query)).get("n", "0"))
            pattern = bytes(range(256))
            body = (pattern * (n // 256 + 1))[:n]
            return self.send(200, body)
        if path == "/headers":
            lines = "\n".join("%s: %s" % (k, v) for k, v in self.headers.items())
            return self.send(200, lines.encode())
        if path == "/dictionary":
            return self.send(200, b"a shared dictionary",
                             [("Use-As-Dictionary", 'match="/headers*"'),
                              ("Cache-Control", "max-age=3600")])
        if path == "/count":
            with lock:
                text = "%d %d" % (counts["GET"], counts["OPTIONS"])
            return self.send(200, text.encode())
        return self.send(500, b"unknown")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    limit = float(sys.argv[1]) if len(sys.argv) > 1 else 120
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Timer(limit, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
