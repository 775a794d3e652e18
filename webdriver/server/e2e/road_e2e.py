#!/usr/bin/env python3
"""End-to-end checks of the server's road under careless clients and
browsers, through the ziveziverovu executable.

Usage: road_e2e.py <path to ziveziverovu> <path to stand-in vellum> <scenario>

  listen_backlog           200 clients connecting at once are all taken in
                           by the kernel at their first try (no handshake
                           retried a second later) and all answered.
  error_replies            an unknown command names itself once; a refused
                           malformed request and an unknown command carry no
                           stack trace; no reply shows a code address or a
                           path of the machine that built the server.
  shutdown_silent_browser  "shutdown" while a new session waits for a
                           browser that never speaks (over pipes and over a
                           port): the browser is ended and reaped, its
                           profile removed, and the waiting client answered.
  browser_socket_closed    a session over a port, quit: no connection of the
                           server to the browser's port is left behind.

The server and every browser are always killed and reaped, the run's
directory removed, and every wait has a deadline.
"""

import errno
import json
import os
import re
import select
import signal
import socket
import stat
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (DEADLINE, Failure, Reader, Server, check,  # noqa: E402
                        check_eq, connect, http, request_bytes)
from session_e2e import (Run, ok, process_gone, vellum_options,  # noqa: E402
                         wait_until)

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


# --- error_replies ----------------------------------------------------------

# Where this checkout lives: no reply may name it.
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.abspath(__file__)))))
FRAME_RE = re.compile(r"^#\d+ \S.*$")


def raw_reply(port, data):
    with connect(port) as sock:
        sock.sendall(data)
        response = Reader(sock).read_response()
        check(response is not None, f"no reply to {data!r}")
        return response


def w3c_error(response, what):
    try:
        value = response.json()["value"]
    except (ValueError, KeyError, TypeError):
        raise Failure(f"{what}: not a W3C reply: {response.body!r}")
    for member in ("error", "message", "stacktrace"):
        check(isinstance(value.get(member), str),
              f"{what}: no {member} in {response.body!r}")
    return value


def check_no_machine_detail(response, what):
    """No code address and no path of the building machine in the body."""
    body = response.body
    check(SOURCE_ROOT not in body, f"{what}: names {SOURCE_ROOT}: {body!r}")
    check(not re.search(r"0x[0-9a-f]{6,}", body),
          f"{what}: a code address in {body!r}")
    trace = w3c_error(response, what)["stacktrace"]
    for line in trace.splitlines():
        check(FRAME_RE.match(line), f"{what}: frame {line!r}")
        for location in re.findall(r"\[([^\]]*)\]$", line):
            check(not location.startswith(("/", "../", "./")),
                  f"{what}: location {location!r} outside the source tree")


def scenario_error_replies(exe, standin):
    del standin
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        replies = []

        unknown = http(port, "GET", "/nope")
        check_eq(unknown.status, 404, "unknown command status")
        value = w3c_error(unknown, "unknown command")
        check_eq((value["error"], value["message"], value["stacktrace"]),
                 ("unknown command", "unknown command: nope", ""),
                 "unknown command reply")
        replies.append(("unknown command", unknown))

        # Requests refused as they were sent: the reply says why, and the
        # server's stack has nothing to add.
        refused = [
            ("header line without a colon",
             b"GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\nno colon here\r\n"
             b"\r\n", 400, "invalid argument"),
            ("length that is no number",
             b"POST /session HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Content-Length: 2x\r\n\r\n{}", 400, "invalid argument"),
            ("body that is no JSON object",
             request_bytes("POST", "/session", port,
                           {"Content-Type": "application/json"}, b"[1]"),
             400, "invalid argument"),
        ]
        for what, data, status, error in refused:
            response = raw_reply(port, data)
            check_eq(response.status, status, f"{what}: status")
            value = w3c_error(response, what)
            check_eq(value["error"], error, f"{what}: error")
            check_eq(value["stacktrace"], "", f"{what}: stack trace")
            replies.append((what, response))

        # An error made while carrying out a command keeps its trace.
        options = {"binary": run.path("no-such-vellum")}
        failed = http(port, "POST", "/session",
                      {"Content-Type": "application/json"},
                      json.dumps({"capabilities": {"alwaysMatch": {
                          "talv:vellumOptions": options}}}).encode())
        value = w3c_error(failed, "failed new session")
        check_eq((failed.status, value["error"]), (500, "session not created"),
                 "failed new session")
        check(value["stacktrace"], f"no trace for a failed start: {value!r}")
        replies.append(("failed new session", failed))

        for what, response in replies:
            check_no_machine_detail(response, what)
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "exit code")


# --- shutdown_silent_browser ------------------------------------------------

def write_silent_browser(run):
    """A "browser" that starts, notes its process id and arguments, and
    then never says a word on its pipes or its port (nor writes the file
    that would name its port) until it is ended, for at most a minute."""
    log = run.path("silent.log")
    path = run.path("silent-vellum")
    with open(path, "w") as script:
        script.write("#!/bin/sh\n"
                     f"printf '%s\\n' \"$$\" \"$@\" > '{log}.tmp'\n"
                     f"mv '{log}.tmp' '{log}'\n"
                     "exec sleep 60\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path, log


def scenario_shutdown_silent_browser(exe, standin):
    del standin
    for mode in ("pipe", "port"):
        with Run() as run, Server(exe) as server:
            port = server.wait_started()
            binary, log = write_silent_browser(run)
            args = ["--remote-debugging-pipe"] if mode == "pipe" else []
            body = json.dumps({"capabilities": {"alwaysMatch": {
                "talv:vellumOptions": {"binary": binary, "args": args}}}})
            client = connect(port)
            client.settimeout(2 * DEADLINE)
            client.sendall(request_bytes("POST", "/session", port,
                                         {"Content-Type": "application/json"},
                                         body.encode()))
            replies = []
            reader = threading.Thread(
                target=lambda: replies.append(Reader(client).read_response()),
                daemon=True)
            reader.start()
            try:
                wait_until(lambda: os.path.exists(log),
                           f"{mode}: the browser started")
                with open(log) as lines:
                    pid, *argv = lines.read().splitlines()
                pid = int(pid)
                run.browser_pids.append(pid)
                profile = [a.split("=", 1)[1] for a in argv
                           if a.startswith("--user-data-dir=")][0]
                check(os.path.isdir(profile), f"{mode}: profile {profile} made")
                check(not process_gone(pid), f"{mode}: the browser runs")

                check_eq(http(port, "GET", "/shutdown").status, 200,
                         f"{mode}: shutdown reply")
                check_eq(server.wait_exit(timeout=15), 0, f"{mode}: exit code")
                # Ended and reaped by the server before it exited, profile
                # and all.
                check(process_gone(pid), f"{mode}: browser {pid} left running")
                check(not os.path.exists(profile),
                      f"{mode}: profile {profile} left behind")
                check_eq(os.listdir(run.server_tmp), [],
                         f"{mode}: temporary files left")
                reader.join(timeout=DEADLINE)
                reply = replies[0] if replies else None
                check(reply is not None, f"{mode}: no reply to the new session")
                check_eq(reply.status, 500, f"{mode}: new session status")
                value = w3c_error(reply, f"{mode}: new session")
                check_eq(value["error"], "session not created",
                         f"{mode}: new session error")
                check("the server shut down while the browser was starting"
                      in value["message"], f"{mode}: message {value!r}")
            finally:
                client.close()


# --- browser_socket_closed --------------------------------------------------

def socket_inodes(pid):
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def connections_to(pid, remote_port):
    """The TCP connections process `pid` holds to `remote_port`, as
    (local port, state) pairs, read from its own /proc tables."""
    inodes = socket_inodes(pid)
    found = []
    for table in ("tcp", "tcp6"):
        try:
            with open(f"/proc/{pid}/net/{table}") as rows:
                next(rows)
                for row in rows:
                    fields = row.split()
                    local, remote, state = fields[1], fields[2], fields[3]
                    if (fields[9] in inodes and
                            int(remote.rsplit(":", 1)[1], 16) == remote_port):
                        found.append((int(local.rsplit(":", 1)[1], 16), state))
        except OSError:
            pass
    return found


def scenario_browser_socket_closed(exe, standin):
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        options = vellum_options(standin, run.path("launch.json"))
        options["args"].remove("--remote-debugging-pipe")
        value = ok(port, "POST", "/session", {"capabilities": {
            "alwaysMatch": {"talv:vellumOptions": options}}})
        caps = value["capabilities"]
        browser = caps["talv:processID"]
        run.browser_pids.append(browser)
        address = caps["talv:vellumOptions"]["debuggerAddress"]
        browser_port = int(address.rsplit(":", 1)[1])
        check(connections_to(server.proc.pid, browser_port),
              f"no connection to the browser's port {browser_port}")

        check_eq(ok(port, "DELETE", f"/session/{value['sessionId']}"), None,
                 "quit")
        check(process_gone(browser), "browser reaped by the quit's reply")
        left = []
        def nothing_left():
            left[:] = connections_to(server.proc.pid, browser_port)
            return not left
        try:
            wait_until(nothing_left, "connections to the browser closed")
        except Failure:
            raise Failure(f"connections to the gone browser's port "
                          f"{browser_port} left open (local port, state): "
                          f"{left}")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "exit code")


SCENARIOS = {
    "listen_backlog": scenario_listen_backlog,
    "error_replies": scenario_error_replies,
    "shutdown_silent_browser": scenario_shutdown_silent_browser,
    "browser_socket_closed": scenario_browser_socket_closed,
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
