#!/usr/bin/env python3
"""The server keeps serving under malformed input and load.

Usage: fuzz_load_e2e.py <path to ziveziverovu>

One server, started as a user starts it, gets at the same time:
  - thousands of mutated requests (flipped, inserted, dropped and repeated
    bytes of well-formed requests, WebSocket upgrades and frames, bodies of
    every announced length, and the same requests with bits flipped by
    zzuf), each on a connection of its own that the client half-closes once
    it has sent everything;
  - clients that send half a request head and then nothing;
  - clients that announce bodies of 99 MiB and send a little of them;
  - clients that send GET /status over and over on kept-alive connections.
Meanwhile a watcher asks GET /status on a fresh connection after every
answer. Every one of its requests must be answered with the status reply,
every kept-alive client must get all its answers, and afterwards the
server must end cleanly on GET /shutdown, exit code 0 and nothing on
standard error about a failed check or a sanitizer. The mutations come from
fixed seeds, so every run makes the same mutations; no wait depends on how
fast the machine is, only on deadlines.
"""

import concurrent.futures
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (DEADLINE, Failure, Reader, Server, check,  # noqa: E402
                        check_eq, connect, http, request_bytes)

SEED = 20261230
MUTATED_REQUESTS = 3000
ZZUF_REQUESTS = 1000
# With the watcher, at most five clients connect at the same moment: the
# listening socket's backlog is 5, and a sixth connect could wait for the
# kernel to send its SYN again (a second or more).
FUZZ_THREADS = 4
STATUS_CLIENTS = 16
STATUS_REQUESTS_EACH = 200
SLOW_HEAD_CLIENTS = 100
LARGE_BODY_CLIENTS = 3
LARGE_BODY = 99 * 1024 * 1024


def masked_frame(opcode, payload, key=b"\x11\x22\x33\x44"):
    """A client's WebSocket frame (final, masked, short length)."""
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes([0x80 | opcode, 0x80 | len(payload)]) + key + masked


def seeds(port):
    """Well-formed and nearly well-formed requests the mutations start from;
    none ends the server or starts a browser."""
    upgrade = (b"GET /session HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Connection: Upgrade\r\nUpgrade: websocket\r\n"
               b"Sec-WebSocket-Version: 13\r\n"
               b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n")
    status_command = json.dumps({"id": 1, "method": "session.status",
                                 "params": {}}).encode()
    return [
        request_bytes("GET", "/status", port),
        request_bytes("GET", "/sessions", port),
        request_bytes("GET", "/nosuch/path?x=1", port, {"Origin": None}),
        request_bytes("POST", "/session/abc/url", port,
                      {"Content-Type": "application/json"},
                      b'{"url": "about:blank"}'),
        request_bytes("POST", "/session/abc/execute/sync", port,
                      {"Content-Type": "application/json"},
                      b'{"script": "return 1", "args": [[{"a": null}]]}'),
        request_bytes("DELETE", "/session/abc", port,
                      {"Connection": "close"}),
        request_bytes("GET", "/status", port) +
        request_bytes("GET", "/sessions", port),
        b"POST /session/abc/element HTTP/1.1\r\nContent-Length: 20\r\n"
        b"Content-Length: 2\r\n\r\n{}",
        b"POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        b"5\r\nhello\r\n0\r\n\r\n",
        upgrade + b"\r\n" + masked_frame(1, status_command) +
        masked_frame(9, b"ping") + masked_frame(8, b"\x03\xe8"),
        upgrade + b"Sec-WebSocket-Extensions: permessage-deflate; "
        b"client_max_window_bits\r\n\r\n" + masked_frame(1, b"{}"),
    ]


def mutate(rng, data):
    """`data` with one to eight random edits."""
    data = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        choice = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if choice == 0 and data:  # flip a byte
            at = min(at, len(data) - 1)
            data[at] = rng.randrange(256)
        elif choice == 1:  # insert a byte the parsers care about
            data[at:at] = bytes([rng.choice(b"\r\n: \t\0\xff{}\"")])
        elif choice == 2 and data:  # drop a run
            del data[at:at + rng.randint(1, 16)]
        elif choice == 3:  # repeat a run
            data[at:at] = data[at:at + rng.randint(1, 64)] * rng.randint(1, 4)
        elif choice == 4:  # an announced length of any size
            data[at:at] = b"\r\nContent-Length: %d" % rng.choice(
                [0, 1, 7, -1, 2 ** 31, 2 ** 64, 104857600, 104857601])
        else:  # cut the request short
            del data[at:]
    return bytes(data)


def mutated_requests(port):
    rng = random.Random(SEED)
    base = seeds(port)
    cases = []
    while len(cases) < MUTATED_REQUESTS:
        case = mutate(rng, rng.choice(base))
        # Nothing may ask the server to end.
        if case and b"shutdown" not in case.lower():
            cases.append(case)
    return cases


def zzuf_requests(port):
    """The seeds with bits flipped by zzuf, each with its own zzuf seed and a
    ratio between 0.4 % and 4 % of the bits."""
    zzuf = shutil.which("zzuf")
    check(zzuf, "zzuf is not installed (tools/install-deps)")
    base = seeds(port)

    def one(number):
        result = subprocess.run(
            [zzuf, "--stdin", f"--seed={number}", "--ratio=0.004:0.04",
             "cat"], input=base[number % len(base)], capture_output=True,
            timeout=DEADLINE)
        check(result.returncode == 0, f"zzuf failed: {result.stderr!r}")
        return result.stdout

    with concurrent.futures.ThreadPoolExecutor(FUZZ_THREADS) as pool:
        cases = list(pool.map(one, range(ZZUF_REQUESTS)))
    # zzuf mutates: most cases differ from their seed.
    changed = sum(case != base[n % len(base)] for n, case in enumerate(cases))
    check(changed > ZZUF_REQUESTS // 2, f"zzuf changed {changed} requests")
    return [case for case in cases if case and b"shutdown" not in case.lower()]


def send_and_drain(port, data):
    """Sends `data` on a connection of its own, half-closes it and reads
    until the server closes it (or the deadline passes)."""
    with connect(port) as sock:
        try:
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            while sock.recv(65536):
                pass
        except (ConnectionError, socket.timeout):
            pass


class Load:
    """The clients that run beside the mutated requests; `errors` collects
    what went wrong in their threads."""

    def __init__(self, port):
        self.port = port
        self.errors = []
        self.statuses_answered = 0
        self.watch_answers = 0
        self.fuzz_done = threading.Event()
        self.lock = threading.Lock()

    def record(self, what):
        with self.lock:
            self.errors.append(what)

    def fuzz(self, cases):
        try:
            for case in cases:
                send_and_drain(self.port, case)
        except Exception as error:  # noqa: BLE001 (reported by the main thread)
            self.record(f"fuzz client: {error!r}")

    def status_client(self, sock):
        """GET /status over and over on `sock`, connected beforehand."""
        try:
            with sock:
                reader = Reader(sock)
                for _ in range(STATUS_REQUESTS_EACH):
                    sock.sendall(request_bytes("GET", "/status", self.port))
                    response = reader.read_response()
                    if response is None or response.status != 200:
                        self.record(f"kept-alive status: {response!r}")
                        return
                    with self.lock:
                        self.statuses_answered += 1
        except Exception as error:  # noqa: BLE001
            self.record(f"kept-alive status client: {error!r}")

    def watch(self, expected_body):
        """GET /status on a fresh connection, one after the other, until the
        mutated requests are all sent."""
        try:
            while not self.fuzz_done.is_set():
                response = http(self.port, "GET", "/status")
                if (response.status, response.body) != (200, expected_body):
                    self.record(f"watched status: {response.status} "
                                f"{response.body!r}")
                    return
                with self.lock:
                    self.watch_answers += 1
        except Exception as error:  # noqa: BLE001
            self.record(f"status watcher: {error!r}")


def connect_in_turn(port, count):
    """`count` connections, made so that none waits for room in the
    listening socket's backlog."""
    socks = []
    for number in range(1, count + 1):
        socks.append(connect(port))
        if number % 4 == 0:
            # Connections are accepted in the order they were made: once a
            # later one is answered, these are accepted, and the next ones
            # find room in the backlog.
            http(port, "GET", "/status")
    return socks


def hold_connections(port):
    """Connections that the server must not let stop anyone else: half a
    request head each, and large bodies announced and barely begun."""
    held = connect_in_turn(port, SLOW_HEAD_CLIENTS + LARGE_BODY_CLIENTS)
    for sock in held[:SLOW_HEAD_CLIENTS]:
        sock.sendall(b"GET /status HTTP/1.1\r\nHost: 127.0")
    for sock in held[SLOW_HEAD_CLIENTS:]:
        sock.sendall(b"POST /session/abc/url HTTP/1.1\r\n"
                     b"Content-Length: %d\r\n\r\n" % LARGE_BODY + b"x" * 4096)
    return held


def run(exe):
    with Server(exe) as server:
        port = server.wait_started()
        expected_body = http(port, "GET", "/status").body
        load = Load(port)
        held = hold_connections(port)
        cases = mutated_requests(port) + zzuf_requests(port)
        fuzzers = [threading.Thread(target=load.fuzz,
                                    args=(cases[i::FUZZ_THREADS],), daemon=True)
                   for i in range(FUZZ_THREADS)]
        # Connected before the fuzzing starts.
        status_clients = [threading.Thread(target=load.status_client,
                                           args=(sock,), daemon=True)
                          for sock in connect_in_turn(port, STATUS_CLIENTS)]
        watcher = threading.Thread(target=load.watch, args=(expected_body,),
                                   daemon=True)
        threads = fuzzers + status_clients
        for thread in [watcher] + threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=10 * DEADLINE)
            check(not thread.is_alive(), "a client did not finish in time")
        load.fuzz_done.set()
        watcher.join(timeout=DEADLINE)
        check(not watcher.is_alive(), "the status watcher did not finish")
        check(server.proc.poll() is None,
              f"the server ended under load: {server.proc.returncode}")
        check_eq(load.errors, [], "failures under load")
        check_eq(load.statuses_answered, STATUS_CLIENTS * STATUS_REQUESTS_EACH,
                 "kept-alive status answers")
        check(load.watch_answers > 0, "the watcher got no answer")
        for sock in held:
            sock.close()
        check_eq(http(port, "GET", "/status").body, expected_body,
                 "status after the load")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "exit code")
        stderr = server.stderr()
        for sign in ("Check failed", "AddressSanitizer", "LeakSanitizer",
                     "ThreadSanitizer", "runtime error"):
            check(sign not in stderr, f"{sign!r} on standard error: {stderr}")
        return len(cases), load.watch_answers


def main():
    try:
        sent, watched = run(sys.argv[1])
    except Failure as failure:
        print(f"FAILED fuzz and load: {failure}", file=sys.stderr)
        return 1
    print(f"PASSED fuzz and load: {sent} mutated requests, "
          f"{STATUS_CLIENTS * STATUS_REQUESTS_EACH} kept-alive and {watched} "
          f"watched status requests answered")
    return 0


if __name__ == "__main__":
    sys.exit(main())
