#!/usr/bin/env python3
"""A scripted HTTP proxy (or a plain echo server) on 127.0.0.1 for the HTTP
proxy tunnel tests. Usage: http_proxy_peer.py PORT SCENARIO LOG. Every
request header block it reads is appended to LOG as "conn=N" and a line
feed, then the block itself (which ends in an empty line). Connections are
numbered from 0 in the order of their first request, so a probe that sends
nothing gets no number. What it answers depends on SCENARIO (see ANSWERS);
a 200 is followed by an echo of every byte until the client closes."""

import socket
import struct
import sys
import threading

CREDENTIALS = "Basic dHVubmVsOnNlY3JldA=="  # tunnel:secret
OK = b"HTTP/1.1 200 Connection established\r\n\r\n"
BODY = b"x" * 2000


def challenge(connection):
    return (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
            b"Proxy-Authenticate: Basic realm=\"tunnel\"\r\n"
            b"Set-Cookie: proxy=1\r\n"
            b"Location: http://elsewhere.test/\r\n"
            b"Connection: " + connection + b"\r\n"
            b"Content-Length: 2000\r\n\r\n" + BODY)


def authorized(request):
    return ("\r\nproxy-authorization: " + CREDENTIALS.lower()) in \
        request.lower()


# Each answer takes (connection number, request number on the connection,
# request text) and returns bytes to send, "echo" (200, then echo), "reset"
# (close with a reset) or "close".
def tunnel(conn, index, request):
    return "echo"


def with_auth(connection):
    def answer(conn, index, request):
        return "echo" if authorized(request) else challenge(connection)
    return answer


def reset_restart(conn, index, request):
    return challenge(b"keep-alive") if index == 0 else "reset"


def reset_once(conn, index, request):
    return reset_restart(conn, index, request) if conn == 0 else "echo"


def close_then_reset_once(conn, index, request):
    if conn == 0:
        return challenge(b"close")
    if conn == 1:
        return reset_restart(conn, index, request)
    return "echo"


ANSWERS = {
    "tunnel": tunnel,
    "payload": lambda c, i, r: OK + b"early bytes",
    "redirect": lambda c, i, r: (b"HTTP/1.1 302 Found\r\n"
                                 b"Location: http://elsewhere.test/\r\n"
                                 b"Content-Length: 0\r\n\r\n"),
    "old-version": lambda c, i, r: b"HTTP/0.9 200 OK\r\n\r\n",
    "no-status": lambda c, i, r: b"no status line here\r\n\r\n",
    "auth-keepalive": with_auth(b"keep-alive"),
    "auth-close": with_auth(b"close"),
    "reset-restart": reset_restart,
    "reset-once": reset_once,
    "close-then-reset-once": close_then_reset_once,
}

log_lock = threading.Lock()


def read_block(sock, pending):
    while b"\r\n\r\n" not in pending:
        data = sock.recv(65536)
        if not data:
            return None, b""
        pending += data
    end = pending.index(b"\r\n\r\n") + 4
    return pending[:end], pending[end:]


def echo(sock, pending):
    if pending:
        sock.sendall(pending)
    while True:
        data = sock.recv(65536)
        if not data:
            return
        sock.sendall(data)


next_conn = [0]


def serve(sock, scenario, log_path):
    conn = None
    try:
        if scenario == "echo":
            echo(sock, b"")
            return
        pending = b""
        index = 0
        while True:
            block, pending = read_block(sock, pending)
            if block is None:
                return
            text = block.decode("latin-1")
            with log_lock, open(log_path, "a") as log:
                if conn is None:
                    conn = next_conn[0]
                    next_conn[0] += 1
                log.write("conn=%d\n%s" % (conn, text))
            answer = ANSWERS[scenario](conn, index, text)
            index += 1
            if answer == "echo":
                sock.sendall(OK)
                echo(sock, pending)
                return
            if answer == "reset":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                struct.pack("ii", 1, 0))
                return
            sock.sendall(answer)
            if b"Connection: close" in answer or b"HTTP/1.1 2" not in \
                    answer and b"HTTP/1.1 407" not in answer:
                return
    except OSError:
        pass
    finally:
        sock.close()


def main():
    port, scenario, log_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    if scenario != "echo" and scenario not in ANSWERS:
        sys.exit("unknown scenario " + scenario)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=serve, args=(sock, scenario, log_path),
                         daemon=True).start()


if __name__ == "__main__":
    main()
