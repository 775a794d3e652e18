#!/usr/bin/env python3
"""End-to-end checks of the server's road under careless clients and
browsers, through the ziveziverovu executable.

Usage: road_e2e.py <path to ziveziverovu> <path to stand-in vellum> <scenario>

  listen_backlog           200 clients connecting at once are all taken in
                           by the kernel at their first try (no handshake
                           retried a second later) and all answered.

The server and every browser are always killed and reaped, the run's
directory removed, and every wait has a deadline.
"""

import errno
import os
import select
import signal
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (DEADLINE, Failure, Reader, Server, check,  # noqa: E402
                        check_eq, http, request_bytes)

# A handshake the kernel dropped is tried again after the first
# retransmission timeout, 1 s on Linux; one taken at once completes in
# milliseconds, however busy the server is.
SYN_RETRY = 1.0


# --- listen_backlog ---------------------------------------------------------

def connect_all_at_once(port, count, while_stopped):
    """Starts `count` connections together while the server process is
    stopped (`while_stopped`, the process to stop), and lets it go on once
    all are connected or half the retry time has passed. Returns (the
    sockets, the seconds each took to connect)."""
    pending = {}
    poller = select.poll()
    connected, times = [], []
    started = time.monotonic()
    try:
        for _ in range(count):
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setblocking(False)
            connected.append(sock)
            code = sock.connect_ex(("127.0.0.1", port))
            check(code == errno.EINPROGRESS, f"connect: {os.strerror(code)}")
            pending[sock.fileno()] = sock
            poller.register(sock.fileno(), select.POLLOUT)
        stopped = True
        end = started + DEADLINE
        while pending and time.monotonic() < end:
            if stopped and time.monotonic() - started >= SYN_RETRY / 2:
                os.kill(while_stopped.pid, signal.SIGCONT)
                stopped = False
            for fd, _ in poller.poll(20):
                sock = pending.pop(fd)
                poller.unregister(fd)
                error = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                check(error == 0, f"connect failed: {os.strerror(error)}")
                times.append(time.monotonic() - started)
        check(not pending, f"{len(pending)} of {count} connects not done "
              f"within {DEADLINE} s")
        return connected, times
    except BaseException:
        for sock in connected:
            sock.close()
        raise
    finally:
        os.kill(while_stopped.pid, signal.SIGCONT)


def scenario_listen_backlog(exe, standin):
    """The kernel completes the handshakes of a burst of clients while the
    server is busy elsewhere (here: stopped), so none waits for a retry."""
    del standin
    count = 200
    with Server(exe) as server:
        port = server.wait_started()
        os.kill(server.proc.pid, signal.SIGSTOP)
        sockets, times = connect_all_at_once(port, count, server.proc)
        try:
            slow = [t for t in times if t >= SYN_RETRY]
            check(not slow, f"{len(slow)} of {count} connects waited for a "
                  f"handshake retry (slowest {max(times):.2f} s)")
            # Every connection is served: the requests go out on all of them
            # first, the replies are read after.
            for sock in sockets:
                sock.setblocking(True)
                sock.settimeout(DEADLINE)
                sock.sendall(request_bytes("GET", "/status", port))
            for index, sock in enumerate(sockets):
                response = Reader(sock).read_response()
                check(response is not None and response.status == 200,
                      f"connection {index}: reply "
                      f"{response.status if response else None}")
        finally:
            for sock in sockets:
                sock.close()
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "exit code")


SCENARIOS = {
    "listen_backlog": scenario_listen_backlog,
}


def main():
    exe, standin, name = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        SCENARIOS[name](exe, standin)
    except Failure as failure:
        print(f"FAILED {name}: {failure}", file=sys.stderr)
        return 1
    print(f"PASSED {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
