#!/usr/bin/env python3
"""A scripted HTTP/1 peer for the transaction tests.

Usage: canned_http_server.py SCRIPT.json LOG.jsonl

The listening socket is inherited as descriptor 3. SCRIPT is a list of
connections, served in order of acceptance; each connection is a list of
steps. A step waits for one whole request (the header block and, with a
Content-Length, the body), logs it, sends "reply" (text, may be empty) and
then does "then": "keep" (wait for the next request), "close" (graceful
close) or "reset" (close with RST). After its last step a connection is
closed gracefully. Each request is appended to LOG as one JSON line
{"conn": index, "request": text}. The server stops after its last
connection or after 30 s.
"""

import json
import socket
import struct
import sys
import threading


def read_request(conn, pending):
    while b"\r\n\r\n" not in pending:
        data = conn.recv(65536)
        if not data:
            return None, b""
        pending += data
    head, rest = pending.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        data = conn.recv(65536)
        if not data:
            break
        rest += data
    return head + b"\r\n\r\n" + rest[:length], rest[length:]


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                    struct.pack("ii", 1, 0))
    conn.close()


def serve(index, conn, steps, log, lock):
    pending = b""
    try:
        for step in steps:
            request, pending = read_request(conn, pending)
            if request is None:
                break
            with lock:
                log.write(json.dumps({"conn": index,
                                      "request": request.decode("latin-1")}))
                log.write("\n")
                log.flush()
            reply = step.get("reply", "")
            if reply:
                conn.sendall(reply.encode("latin-1"))
            then = step.get("then", "keep")
            if then == "reset":
                reset(conn)
                return
            if then == "close":
                break
        conn.shutdown(socket.SHUT_WR)
        conn.settimeout(2)
        try:
            while conn.recv(65536):
                pass
        except OSError:
            pass
        conn.close()
    except OSError:
        conn.close()


def main():
    with open(sys.argv[1]) as f:
        script = json.load(f)
    log = open(sys.argv[2], "a")
    lock = threading.Lock()
    listener = socket.socket(fileno=3)
    listener.settimeout(30)
    threads = []
    for index, steps in enumerate(script):
        try:
            conn, _ = listener.accept()
        except OSError:
            break
        conn.settimeout(30)
        thread = threading.Thread(target=serve,
                                  args=(index, conn, steps, log, lock))
        thread.start()
        threads.append(thread)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
