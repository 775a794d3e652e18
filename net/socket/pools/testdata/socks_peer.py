#!/usr/bin/env python3
"""A SOCKS4/SOCKS5 proxy and a tiny HTTP server, both on 127.0.0.1, for the
SOCKS connect job tests. Prints "PID HTTP_PORT SOCKS_PORT" and serves until
killed. The proxy tells the versions apart by the first byte, connects on to
the requested destination (names resolve to IPv4 only) and relays bytes."""

import os
import socket
import struct
import sys
import threading


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def relay(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    finally:
        for s in (a, b):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def connect_on(host, port):
    try:
        address = socket.getaddrinfo(host, port, socket.AF_INET,
                                     socket.SOCK_STREAM)[0][4]
        return socket.create_connection(address, timeout=10)
    except OSError:
        return None


def socks4(conn):
    header = recv_exact(conn, 7)
    port, = struct.unpack("!H", header[1:3])
    address = socket.inet_ntoa(header[3:7])
    while recv_exact(conn, 1) != b"\0":
        pass
    upstream = connect_on(address, port)
    conn.sendall(bytes([0, 0x5A if upstream else 0x5B]) + b"\0" * 6)
    return upstream


def socks5(conn):
    count = recv_exact(conn, 1)[0]
    methods = recv_exact(conn, count)
    if 0 not in methods:
        conn.sendall(b"\x05\xff")
        return None
    conn.sendall(b"\x05\x00")
    version, command, _, kind = recv_exact(conn, 4)
    if kind != 3 or command != 1:
        return None
    host = recv_exact(conn, recv_exact(conn, 1)[0]).decode()
    port, = struct.unpack("!H", recv_exact(conn, 2))
    upstream = connect_on(host, port)
    reply_code = 0 if upstream else 5  # 5: connection refused
    conn.sendall(bytes([5, reply_code, 0, 1, 127, 0, 0, 1, 0, 0]))
    return upstream


def serve_socks(conn):
    try:
        version = recv_exact(conn, 1)[0]
        upstream = socks4(conn) if version == 4 else socks5(conn)
        if upstream is None:
            return
        threading.Thread(target=relay, args=(upstream, conn),
                         daemon=True).start()
        relay(conn, upstream)
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def serve_http(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        body = b"through the proxy"
        conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n%s" %
                     (len(body), body))
    finally:
        conn.close()


def listen(handler):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return listener.getsockname()[1]


def main():
    http_port = listen(serve_http)
    socks_port = listen(serve_socks)
    print(os.getpid(), http_port, socks_port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
