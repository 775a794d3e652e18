#!/usr/bin/env python3
"""End-to-end checks of the ziveziverovu executable over real sockets.

Usage: server_e2e.py <path to ziveziverovu> <scenario>

Every scenario starts the server on a port the system chooses, reads the
port from its start line, talks to it with curl or raw sockets, and always
kills and reaps it. Every wait has a deadline. Scenarios whose server looks
up the machine's own names run on a private machine of their own (see
run_on_private_machine), and are skipped (exit code 77) where it cannot be
made.
"""

import contextlib
import json
import os
import platform
import queue
import re
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
from http import client as http_client

DEADLINE = 20.0  # seconds for any single wait
PRODUCT = "ZiveziVerovu"
STARTED_RE = re.compile(r"^ZiveziVerovu was started successfully on port (\d+)\.$")
SKIPPED = 77  # exit code of a scenario that cannot run here
# The private machine: its host name, the canonical name its hosts file
# gives it (in mixed case: host names are not case-sensitive), the scenarios
# that run on it, and the variable telling a run that it is on it.
PRIVATE_HOST_NAME = "zvbox"
PRIVATE_CANONICAL_NAME = "ZvBox.Example.Test"
PRIVATE_MACHINE_SCENARIOS = {"request_filter"}
PRIVATE_MACHINE_MARKER = "ZV_E2E_PRIVATE_MACHINE"
# New user, network, mount, UTS and PID namespaces; everything in them dies
# with the run.
NAMESPACE_FLAGS = ["--user", "--map-root-user", "--net", "--mount", "--uts",
                   "--pid", "--fork", "--mount-proc", "--kill-child"]
REJECTED = ("The request was rejected by the server (e.g. unauthorized IP, "
            "or invalid Host/Origin header).")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_eq(actual, expected, what):
    if actual != expected:
        raise Failure(f"{what}: expected {expected!r}, got {actual!r}")


class Server:
    """The server process; a context manager that always reaps it."""

    def __init__(self, exe, args=(), port_zero=True, wrapper=(), env=None):
        argv = (list(wrapper) + [exe] + (["--port=0"] if port_zero else []) +
                list(args))
        self.argv = argv
        self.proc = subprocess.Popen(
            argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=env)
        self.stdout_lines = queue.Queue()
        self.stdout_seen = []
        self.stderr_chunks = []
        self._readers = [
            threading.Thread(target=self._read_stdout, daemon=True),
            threading.Thread(target=self._read_stderr, daemon=True),
        ]
        for reader in self._readers:
            reader.start()
        self.port = None

    def _read_stdout(self):
        for raw in self.proc.stdout:
            self.stdout_lines.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.stdout_lines.put(None)

    def _read_stderr(self):
        for raw in self.proc.stderr:
            self.stderr_chunks.append(raw.decode("utf-8", "replace"))

    def next_line(self, timeout=DEADLINE):
        try:
            line = self.stdout_lines.get(timeout=timeout)
        except queue.Empty:
            raise Failure(f"no output within {timeout}s; so far "
                          f"{self.stdout_seen!r}")
        if line is not None:
            self.stdout_seen.append(line)
        return line

    def wait_started(self):
        end = time.monotonic() + DEADLINE
        while True:
            line = self.next_line(max(0.1, end - time.monotonic()))
            if line is None:
                raise Failure(f"server ended before it started: "
                              f"{self.stdout_seen!r}")
            match = STARTED_RE.match(line)
            if match:
                self.port = int(match.group(1))
                return self.port

    def wait_exit(self, timeout=DEADLINE):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"server did not exit within {timeout}s")

    def rest_of_stdout(self):
        """All stdout lines once the process has ended."""
        self.wait_exit()
        while True:
            line = self.next_line()
            if line is None:
                return self.stdout_seen

    def stderr(self):
        """Everything written to stderr; the process must have ended."""
        self.wait_exit()
        self._readers[1].join(timeout=DEADLINE)
        check(not self._readers[1].is_alive(), "stderr not drained")
        return "".join(self.stderr_chunks)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.kill()
        try:
            self.proc.wait(timeout=DEADLINE)
        finally:
            for reader in self._readers:
                reader.join(timeout=DEADLINE)
            self.proc.stdout.close()
            self.proc.stderr.close()
        return False


def run_to_exit(exe, args):
    """Runs the program to its end; returns (exit code, stdout lines)."""
    with Server(exe, args, port_zero=False) as server:
        code = server.wait_exit()
        return code, server.rest_of_stdout()


# --- raw HTTP ---------------------------------------------------------------

def connect(port, host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(DEADLINE)
    sock.connect((host, port))
    return sock


class Response:
    def __init__(self, status, reason, headers, body):
        self.status = status
        self.reason = reason
        self.headers = headers  # [(name, value)] as sent
        self.body = body

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None

    def json(self):
        return json.loads(self.body)


class Reader:
    """Reads responses one after another from one connection."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            return False
        self.buffer += chunk
        return True

    def read_response(self):
        while b"\r\n\r\n" not in self.buffer:
            if not self._fill():
                return None if not self.buffer else self._broken()
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        match = re.match(r"^HTTP/1\.1 (\d{3}) (.*)$", lines[0])
        check(match, f"bad status line {lines[0]!r}")
        headers = []
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers.append((name, value))
        length = 0
        for name, value in headers:
            if name.lower() == "content-length":
                length = int(value)
        while len(self.buffer) < length:
            check(self._fill(), "connection closed inside a body")
        body, self.buffer = self.buffer[:length], self.buffer[length:]
        return Response(int(match.group(1)), match.group(2), headers,
                        body.decode("utf-8"))

    def _broken(self):
        raise Failure(f"connection closed inside a response: {self.buffer!r}")

    def at_eof(self):
        """True when the peer closes the connection without sending more."""
        try:
            return not self._fill() and not self.buffer
        except ConnectionResetError:
            return not self.buffer


def request_bytes(method, path, port, headers=None, body=b"", version="1.1"):
    lines = [f"{method} {path} HTTP/{version}"]
    all_headers = {"Host": f"127.0.0.1:{port}"}
    all_headers.update(headers or {})
    for name, value in all_headers.items():
        if value is not None:
            lines.append(f"{name}: {value}")
    if body:
        lines.append(f"Content-Length: {len(body)}")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def http(port, method, path, headers=None, body=b""):
    with connect(port) as sock:
        sock.sendall(request_bytes(method, path, port, headers, body))
        response = Reader(sock).read_response()
        check(response is not None, f"no response to {method} {path}")
        return response


def curl(args):
    result = subprocess.run(
        ["curl", "--silent", "--show-error", "--max-time", "10",
         "--include", "--noproxy", "*"] + args,
        capture_output=True, timeout=DEADLINE)
    check(result.returncode == 0, f"curl failed: {result.stderr!r}")
    return result.stdout.decode("utf-8")


def expected_status_body():
    return json.dumps({"value": {
        "build": {"version": version_text()},
        "message": f"{PRODUCT} ready for new sessions.",
        "os": {"arch": os_arch(), "name": platform.system(),
               "version": platform.release()},
        "ready": True}}, separators=(",", ":"))


_version_text = None


def version_text():
    return _version_text


def os_arch():
    machine = platform.machine()
    if machine == "amd64":
        return "x86_64"
    if re.match(r"^i[3-6]86$", machine):
        return "x86"
    return machine


def ipv6_loopback_available():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def listening_port(pid):
    """The TCP port the process listens on, read from /proc."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        inodes = set()
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            pass
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as rows:
                    next(rows)
                    for row in rows:
                        fields = row.split()
                        if fields[3] == "0A" and fields[9] in inodes:
                            return int(fields[1].rsplit(":", 1)[1], 16)
            except OSError:
                pass
        time.sleep(0.05)
    raise Failure(f"process {pid} does not listen")


def connection_refused(port, host="127.0.0.1"):
    try:
        with connect(port, host):
            return False
    except ConnectionRefusedError:
        return True


# --- the private machine ----------------------------------------------------

def run_on_private_machine(exe, name):
    """Runs scenario `name` again in namespaces of its own (NAMESPACE_FLAGS),
    which private_machine makes a machine of their own: loopback only,
    its own host name, and a hosts file the only source of names. Whatever
    the server looks up there cannot reach the real machine's name servers,
    mDNS or the network. Returns the run's exit code, SKIPPED when the
    namespaces are refused."""
    try:
        probe = subprocess.run(["unshare"] + NAMESPACE_FLAGS + ["true"],
                               capture_output=True, timeout=DEADLINE)
        refusal = probe.stderr.decode("utf-8", "replace").strip()
        refused = probe.returncode != 0
    except OSError as error:
        refusal, refused = str(error), True
    if refused:
        print(f"SKIPPED {name}: the private machine needs new namespaces, "
              f"and unshare {' '.join(NAMESPACE_FLAGS)} was refused: "
              f"{refusal}")
        return SKIPPED
    env = dict(os.environ, **{PRIVATE_MACHINE_MARKER: "1"})
    try:
        return subprocess.run(
            ["unshare"] + NAMESPACE_FLAGS +
            [sys.executable, os.path.abspath(__file__), exe, name],
            env=env, timeout=5 * DEADLINE).returncode
    except subprocess.TimeoutExpired:
        print(f"FAILED {name}: not done within {5 * DEADLINE}s on the "
              f"private machine", file=sys.stderr)
        return 1


def on_private_machine():
    return PRIVATE_MACHINE_MARKER in os.environ


def run_setup(argv):
    result = subprocess.run(argv, capture_output=True, timeout=DEADLINE)
    check(result.returncode == 0,
          f"{' '.join(argv)} failed: {result.stderr!r}")


@contextlib.contextmanager
def private_machine():
    """Inside the namespaces of run_on_private_machine: brings loopback up,
    names the machine PRIVATE_HOST_NAME and lays its own name-service
    configuration over the real one, all visible to this run only: names
    come from a hosts file alone, a DNS query that slipped through would go
    to the namespace's own loopback, and no name-service cache daemon of the
    real machine is reachable."""
    run_setup(["ip", "link", "set", "lo", "up"])
    run_setup(["hostname", PRIVATE_HOST_NAME])
    with tempfile.TemporaryDirectory(prefix="zv-private-machine-") as tmp:
        files = {
            "/etc/hosts": "127.0.0.1 localhost\n::1 localhost\n"
                          f"127.0.1.1 {PRIVATE_CANONICAL_NAME} "
                          f"{PRIVATE_HOST_NAME}\n",
            "/etc/nsswitch.conf": "hosts: files\n",
            "/etc/resolv.conf": "nameserver 127.0.0.1\n",
        }
        for target, contents in files.items():
            if target == "/etc/resolv.conf" and not os.path.exists(target):
                continue
            source = os.path.join(tmp, os.path.basename(target))
            with open(source, "w", encoding="utf-8") as out:
                out.write(contents)
            run_setup(["mount", "--bind", source, target])
        empty = os.path.join(tmp, "empty")
        os.mkdir(empty)
        for cache in ("/run/nscd", "/var/run/nscd"):
            if os.path.isdir(cache):
                run_setup(["mount", "--bind", empty, cache])
        yield


@contextlib.contextmanager
def traced_server(exe, args, trace):
    """A Server run under strace, which writes the server's file opens and
    connects to `trace`. Killing strace would leave the server running,
    detached: a block that ends before the server does kills the server
    itself, the first process in the trace."""
    strace = ["strace", "-f", "-qq", "-e", "trace=openat,connect",
              "-o", trace]
    # LeakSanitizer checks at exit by tracing the threads, which a process
    # strace already traces refuses, and the failed check changes the exit
    # code: a traced run leaves the leak check to the untraced scenarios.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(
        part for part in (env.get("ASAN_OPTIONS", ""), "detect_leaks=0") if part)
    with Server(exe, args, wrapper=strace, env=env) as server:
        try:
            yield server
        finally:
            if server.proc.poll() is None:
                with open(trace, encoding="utf-8", errors="replace") as lines:
                    first = lines.readline().split(maxsplit=1)
                if first and first[0].isdigit():
                    os.kill(int(first[0]), signal.SIGKILL)


def hosts_file_opens(trace):
    """How often the traced process has opened /etc/hosts so far."""
    with open(trace, encoding="utf-8", errors="replace") as lines:
        return sum(1 for line in lines
                   if "openat(" in line and '"/etc/hosts"' in line)


# --- scenarios --------------------------------------------------------------

def scenario_start_lines(exe):
    """Banner, start line with the real port, both families, bad switches."""
    with Server(exe) as server:
        port = server.wait_started()
        check(0 < port < 65536, f"port {port}")
        check_eq(server.stdout_seen, [
            f"Starting {PRODUCT} {version_text()} on port 0",
            "Only local connections are allowed.",
            "Please see https://ziveziverovu.invalid/security-considerations "
            f"for suggestions on keeping {PRODUCT} safe.",
            f"{PRODUCT} was started successfully on port {port}.",
        ], "start lines")
        check_eq(http(port, "GET", "/status").status, 200, "IPv4 status")
        if ipv6_loopback_available():
            with connect(port, "::1") as sock:
                sock.sendall(request_bytes("GET", "/status", port))
                check_eq(Reader(sock).read_response().status, 200,
                         "IPv6 status")

    # An empty allowlist admits every peer: the listeners take every
    # address, and loopback of both families still reaches them.
    with Server(exe, ["--allowed-ips="]) as server:
        port = server.wait_started()
        check_eq(server.stdout_seen[1],
                 "All remote connections are allowed. Use an allowlist "
                 "instead!", "remote access line")
        check_eq(http(port, "GET", "/status").status, 200, "remote IPv4")
        if ipv6_loopback_available():
            with connect(port, "::1") as sock:
                sock.sendall(request_bytes("GET", "/status", port))
                check_eq(Reader(sock).read_response().status, 200,
                         "remote IPv6")

    # Silent: no start lines at all, and the server still serves.
    with Server(exe, ["--silent"]) as server:
        port = listening_port(server.proc.pid)
        check_eq(http(port, "GET", "/status").status, 200, "silent status")
        check_eq(http(port, "GET", "/shutdown").status, 200, "silent shutdown")
        check_eq(server.rest_of_stdout(), [], "silent output")

    cases = [
        (["--port=65536"], 1, ["Invalid port. Exiting..."]),
        (["--port=-1"], 1, ["Invalid port. Exiting..."]),
        (["--pdk-port=x"], 1, ["Invalid pdk-port. Exiting..."]),
        (["--allowed-ips=1.2.3.4,[nope]"], 1,
         ["Invalid IP address [nope]. Exiting..."]),
        (["--silent", "--verbose"], 1, [
            "Only one of --log-level, --verbose, or --silent is allowed.",
            "Unable to initialize logging. Exiting..."]),
        (["--log-level=info", "--silent"], 1, [
            "Invalid --log-level value.",
            "Unable to initialize logging. Exiting..."]),
        (["--silent", "--log-path=/nonexistent-directory/server.log"], 1, [
            "Failed to redirect stderr to log file.",
            "Unable to initialize logging. Exiting..."]),
        (["--version"], 0, [f"{PRODUCT} {version_text()}"]),
    ]
    for args, code, lines in cases:
        actual_code, actual_lines = run_to_exit(exe, args)
        check_eq(actual_code, code, f"exit code of {args}")
        check_eq(actual_lines, lines, f"output of {args}")

    code, lines = run_to_exit(exe, ["--help"])
    check_eq(code, 0, "help exit code")
    check_eq(lines[0], f"Usage: {exe} [OPTIONS]", "usage line")
    # The header, a blank line, "Options", then seventeen switches and the
    # help, replay and per-file level ones.
    check_eq(len(lines), 23, "usage line count")


def scenario_busy_ports(exe):
    """A taken explicit port ends the start with the family's message."""
    cases = [(socket.AF_INET, "127.0.0.1", "IPv4 port not available. Exiting...")]
    if ipv6_loopback_available():
        cases.append((socket.AF_INET6, "::1",
                      "IPv6 port not available. Exiting..."))
    for family, host, message in cases:
        with socket.socket(family, socket.SOCK_STREAM) as holder:
            holder.bind((host, 0))
            holder.listen(1)
            port = holder.getsockname()[1]
            code, lines = run_to_exit(exe, [f"--port={port}"])
            check_eq(code, 1, f"exit code with {host} taken")
            check_eq(lines[-1], message, f"last line with {host} taken")


def scenario_status(exe):
    """GET /status has the exact headers and body."""
    with Server(exe) as server:
        port = server.wait_started()
        raw = curl([f"http://127.0.0.1:{port}/status"])
        head, _, body = raw.partition("\r\n\r\n")
        expected_body = expected_status_body()
        check_eq(head.split("\r\n"), [
            "HTTP/1.1 200 OK",
            f"Content-Length:{len(expected_body.encode())}",
            "Content-Type:application/json; charset=utf-8",
            "cache-control:no-cache",
        ], "status headers")
        check_eq(body, expected_body, "status body")

        sessions = http(port, "GET", "/sessions")
        check_eq((sessions.status, sessions.body),
                 (200, '{"sessionId":"","status":0,"value":[]}'), "sessions")


def scenario_request_filter(exe):
    """Foreign Host and Origin headers get the 403."""
    # Without a log file, readable timestamps do not apply.
    with Server(exe, ["--readable-timestamp"]) as server:
        port = server.wait_started()
        for headers, what in [
                ({"Host": "evil.example"}, "foreign host"),
                ({"Origin": "http://evil.example"}, "foreign origin"),
                ({"Origin": "http://localhost:1"}, "other local port"),
                ({"Host": "localhost.evil.example"}, "look-alike host"),
        ]:
            response = http(port, "GET", "/status", headers)
            check_eq((response.status, response.body), (403, REJECTED), what)
            check_eq(response.header("Content-Type"), "text/plain", what)
        for headers, what in [
                ({"Host": f"localhost:{port}"}, "localhost host"),
                ({"Host": None}, "no host"),
                ({"Origin": f"http://127.0.0.1:{port}"}, "own origin"),
        ]:
            check_eq(http(port, "GET", "/status", headers).status, 200, what)
        # Repeated headers are joined, not replaced by the last one: a local
        # Host after a foreign one does not admit the request.
        with connect(port) as sock:
            sock.sendall(
                f"GET /status HTTP/1.1\r\nHost: evil.example\r\n"
                f"Host: 127.0.0.1:{port}\r\n\r\n".encode())
            check_eq(Reader(sock).read_response().status, 403, "two hosts")
        server.proc.kill()
        server.wait_exit()
        check(re.search(r"\[\d+\.\d{3}\]\[SEVERE\]: Rejecting request with "
                        r"non-local host: evil\.example\n", server.stderr()),
              f"no rejection line in {server.stderr()!r}")

    with Server(exe, ["--allowed-origins=http://app.example"]) as server:
        port = server.wait_started()
        check_eq(http(port, "GET", "/status",
                      {"Origin": "http://app.example"}).status, 200,
                 "allowed origin")
        check_eq(http(port, "GET", "/status",
                      {"Origin": "http://other.example"}).status, 403,
                 "origin not on the list")

    # What a browser sends for <img src="http://127.0.0.1:PORT/shutdown"> on
    # any page: refused, and the server goes on.
    with Server(exe) as server:
        port = server.wait_started()
        image = {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors",
                 "Sec-Fetch-Dest": "image"}
        response = http(port, "GET", "/shutdown", image)
        check_eq((response.status, response.body), (403, REJECTED),
                 "shutdown from a page's image")
        check_eq(http(port, "GET", "/status").status, 200,
                 "status after the refused shutdown")

    # Any origin admitted does not admit any Host.
    with Server(exe, ["--allowed-ips=", "--allowed-origins=*"]) as server:
        port = server.wait_started()
        check_eq(http(port, "GET", "/status", {"Host": "evil.example"}).status,
                 403, "foreign host with every origin allowed")

    # With remote access, a Host naming this machine is served: its
    # canonical name with or without a port and in any case, and its bare
    # host name; names below or beside it are not. The machine's names are
    # looked up once, at the first foreign Host, not for every request: the
    # hosts file, the private machine's only source of names, is opened once
    # for all of them, and nothing is connected to.
    check(on_private_machine(), "the machine's names are the real machine's")
    with tempfile.TemporaryDirectory() as tmp:
        trace = os.path.join(tmp, "trace")
        with traced_server(exe, ["--allowed-ips="], trace) as server:
            port = server.wait_started()
            check_eq(http(port, "GET", "/status").status, 200, "local host")
            check_eq(hosts_file_opens(trace), 0,
                     "hosts file opens before a foreign Host")
            for host, status in [
                    ("evil.example", 403),
                    (f"{PRIVATE_CANONICAL_NAME.lower()}:{port}", 200),
                    (PRIVATE_CANONICAL_NAME, 200),
                    (PRIVATE_HOST_NAME, 200),
                    (PRIVATE_HOST_NAME.upper(), 200),
                    (f"evil.{PRIVATE_CANONICAL_NAME}", 403),
                    (PRIVATE_HOST_NAME[:-1], 403),
                    ("evil.example", 403),
            ]:
                check_eq(http(port, "GET", "/status", {"Host": host}).status,
                         status, f"Host {host}")
            check_eq(hosts_file_opens(trace), 1,
                     "hosts file opens after eight foreign Hosts")
            check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
            check_eq(server.wait_exit(), 0, "exit code")
            check("Unable find match for host: evil.example\n"
                  in server.stderr(), f"no rejection line in "
                  f"{server.stderr()!r}")
        with open(trace, encoding="utf-8", errors="replace") as lines:
            connected = [line for line in lines
                         if re.search(r"connect(\(| resumed)", line) and
                         line.rstrip().endswith("= 0")]
        check_eq(connected, [], "connections the server made")


def scenario_routing_errors(exe):
    """URL base, unknown command, bad JSON body."""
    with Server(exe, ["--url-base=/wd/hub/"]) as server:
        port = server.wait_started()
        check_eq(http(port, "GET", "/wd/hub/status").status, 200,
                 "status under the url base")
        # No command lives outside the url base: the W3C error for a path
        # that names none, with the path as sent.
        outside = http(port, "GET", "/status")
        check_eq(outside.status, 404, "outside the url base: status")
        check_eq(outside.header("Content-Type"),
                 "application/json; charset=utf-8",
                 "outside the url base: content type")
        check_eq((outside.json()["value"]["error"],
                  outside.json()["value"]["message"]),
                 ("unknown command", "unknown command: /status"),
                 "outside the url base: error")

    with Server(exe) as server:
        port = server.wait_started()
        unknown = http(port, "GET", "/nosuch")
        check_eq(unknown.status, 404, "unknown path status")
        value = unknown.json()["value"]
        check_eq(value["error"], "unknown command", "unknown path error")
        check_eq(value["message"], "unknown command: nosuch",
                 "unknown path message")
        bad = http(port, "POST", "/session", {"Content-Type": "application/json"},
                   b"{not json")
        check_eq(bad.status, 400, "bad body status")
        check_eq(bad.json()["value"]["error"], "invalid argument",
                 "bad body error")
        check_eq(bad.header("Content-Type"), "application/json; charset=utf-8",
                 "bad body type")
        # Each unparsable body is told what is wrong with it and where.
        prefix = "invalid argument: the command body is not valid JSON: "
        for what, body, fault in [
                ("deep nesting", b'{"a":' + b"[" * 300 + b"]" * 300 + b"}",
                 "recursion limit exceeded"),
                ("huge exponent", b'{"a":1e999999}', "number out of range"),
                ("10,000 digits", b'{"a":' + b"9" * 10000 + b"}",
                 "number out of range"),
                ("bad UTF-8", b'{"a":"\xff"}', "invalid unicode code point"),
                ("lone surrogate", b'{"a":"\\ud800"}',
                 "unexpected end of hex escape"),
                ("trailing bytes", b"{} x", "trailing characters"),
        ]:
            reply = http(port, "POST", "/session",
                         {"Content-Type": "application/json"}, body)
            check_eq(reply.status, 400, f"{what}: status")
            value = reply.json()["value"]
            check_eq(value["error"], "invalid argument", f"{what}: error")
            check(value["message"].startswith(prefix + fault + " at line 1 "),
                  f"{what}: message {value['message']!r}")


def scenario_shutdown(exe):
    """GET /shutdown answers in the legacy shape and the process ends 0."""
    with Server(exe) as server:
        port = server.wait_started()
        idle = connect(port)  # a connection the shutdown must not wait for
        try:
            response = http(port, "GET", "/shutdown")
            check_eq((response.status, response.body),
                     (200, '{"sessionId":"","status":0,"value":null}'),
                     "shutdown reply")
            check_eq(server.wait_exit(), 0, "exit code after shutdown")
            check(connection_refused(port), "IPv4 listener still open")
            if ipv6_loopback_available():
                check(connection_refused(port, "::1"), "IPv6 listener open")
            check(Reader(idle).at_eof(), "idle connection not closed")
        finally:
            idle.close()


def scenario_http_edges(exe):
    """Pipelining, split writes, HTTP/1.0, the body bound, Connection: close."""
    with Server(exe) as server:
        port = server.wait_started()

        with connect(port) as sock:  # three requests in one write
            sock.sendall(request_bytes("GET", "/status", port) +
                         request_bytes("GET", "/nosuch", port) +
                         request_bytes("GET", "/sessions", port))
            reader = Reader(sock)
            statuses = [reader.read_response().status for _ in range(3)]
            check_eq(statuses, [200, 404, 200], "pipelined replies in order")

        with connect(port) as sock:  # three requests, then garbage
            sock.sendall(request_bytes("GET", "/status", port) * 3 +
                         b"xyz\r\n\r\n")
            reader = Reader(sock)
            replies = [reader.read_response() for _ in range(4)]
            check(all(replies), "pipelined requests before garbage: "
                  f"{sum(1 for r in replies if r)} replies")
            check_eq([r.status for r in replies], [200, 200, 200, 400],
                     "replies before the garbage's 400")
            check_eq(replies[3].json()["value"]["message"],
                     "invalid argument: malformed request line",
                     "the garbage's 400")
            check(reader.at_eof(), "connection open after the 400")

        for what, line in [  # three requests, then another protocol
                ("HTTP/1.0", request_bytes("GET", "/status", port,
                                           version="1.0")),
                ("HTTP/2.0", b"GET / HTTP/2.0\r\n\r\n"),
                ("an HTTP/2 preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"),
        ]:
            with connect(port) as sock:
                sock.sendall(request_bytes("GET", "/status", port) * 3 + line)
                reader = Reader(sock)
                replies = [reader.read_response() for _ in range(3)]
                check(all(replies), f"pipelined requests before {what}: "
                      f"{sum(1 for r in replies if r)} replies")
                check_eq([r.status for r in replies], [200, 200, 200],
                         f"replies before {what}")
                check(reader.at_eof(), f"{what} after pipelined requests: "
                      "a reply of its own or an open connection")

        for what, head in [  # one rule for every line: CRLF, never bare LF
                ("request line", "GET /status HTTP/1.1\nHost: 127.0.0.1\r\n"),
                ("header line", "GET /status HTTP/1.1\r\nHost: 127.0.0.1\n"),
        ]:
            with connect(port) as sock:
                sock.sendall(f"{head}\r\n".encode())
                reader = Reader(sock)
                response = reader.read_response()
                check(response is not None, f"bare LF ending the {what}")
                check_eq(response.status, 400, f"bare LF ending the {what}")
                check(reader.at_eof(), f"open after a bare LF in the {what}")

        with connect(port) as sock:  # one request in small chunks
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            data = request_bytes("POST", "/session", port, None,
                                 b'{"capabilities": 1')
            for i in range(0, len(data), 7):
                sock.sendall(data[i:i + 7])
                time.sleep(0.01)
            response = Reader(sock).read_response()
            check_eq(response.status, 400, "split request")
            check_eq(response.json()["value"]["error"], "invalid argument",
                     "split request error")

        with connect(port) as sock:  # HTTP/1.0 is refused by closing
            sock.sendall(request_bytes("GET", "/status", port, version="1.0"))
            check(Reader(sock).at_eof(), "HTTP/1.0 got a reply")

        with connect(port) as sock:  # Connection: close is echoed
            sock.sendall(request_bytes("GET", "/status", port,
                                       {"Connection": "close"}))
            response = Reader(sock).read_response()
            check_eq(response.header("Connection"), "close",
                     "Connection header of the reply")

        limit = 100 * 1024 * 1024
        with connect(port) as sock:  # one byte over the body bound
            sock.sendall(f"POST /session HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                         f"Content-Length: {limit + 1}\r\n\r\n".encode())
            reader = Reader(sock)
            response = reader.read_response()
            check_eq((response.status, response.body),
                     (500, "request content-length too big or unknown."),
                     "body above the bound")
            check(reader.at_eof(), "connection open after an oversized body")

        with connect(port) as sock:  # exactly at the bound is read whole
            sock.sendall(f"POST /session HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                         f"Content-Length: {limit}\r\n\r\n".encode())
            chunk = b" " * (1024 * 1024)
            for _ in range(limit // len(chunk)):
                sock.sendall(chunk)
            response = Reader(sock).read_response()
            check_eq(response.status, 400, "body at the bound")
            check_eq(response.json()["value"]["error"], "invalid argument",
                     "body at the bound error")


def scenario_log_file(exe):
    """--log-path writes both line formats into a file of mode 0600."""
    with tempfile.TemporaryDirectory() as tmp:
        for extra, pattern in [
                ([], r"\[\d{10}\.\d{3}\]"),
                (["--readable-timestamp"],
                 r"\[\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{6}\]"),
        ]:
            path = os.path.join(tmp, f"server{len(extra)}.log")
            with Server(exe, [f"--log-path={path}"] + extra) as server:
                port = server.wait_started()
                check_eq(http(port, "GET", "/status",
                              {"Host": "evil.example"}).status, 403, "403")
                check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
                check_eq(server.wait_exit(), 0, "exit code")
                check_eq(server.stderr(), "", "stderr with a log file")
            mode = stat.S_IMODE(os.stat(path).st_mode)
            check_eq(oct(mode), oct(0o600), "log file mode")
            with open(path, encoding="utf-8") as log:
                text = log.read()
            for line in [
                    f"[INFO]: Starting {PRODUCT} {version_text()} on port 0",
                    "[INFO]: Please see https://ziveziverovu.invalid/"
                    f"security-considerations for suggestions on keeping "
                    f"{PRODUCT} safe.",
                    f"[INFO]: {PRODUCT} was started successfully on port {port}",
                    "[SEVERE]: Rejecting request with non-local host: "
                    "evil.example",
            ]:
                check(re.search("^" + pattern + re.escape(line) + "$", text,
                                re.MULTILINE),
                      f"no line {line!r} in {text!r}")

        # Appending keeps the earlier run's lines; without it the file is
        # rewritten.
        path = os.path.join(tmp, "append.log")
        for args, expected in [(["--append-log"], 1), (["--append-log"], 2),
                               ([], 1)]:
            with Server(exe, [f"--log-path={path}"] + args) as server:
                port = server.wait_started()
                http(port, "GET", "/shutdown")
                check_eq(server.wait_exit(), 0, "exit code")
            with open(path, encoding="utf-8") as log:
                starts = log.read().count("[INFO]: Starting ")
            check_eq(starts, expected, f"start lines after a run with {args}")


# --- bounds on what clients hold --------------------------------------------

MIB = 1024 * 1024


def post_head(port, length, path="/session"):
    return (f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            f"Content-Type: application/json\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def post_in_two_writes(port, body):
    """A POST as many clients send it: http.client writes the head, then
    the body. Returns (status, W3C error)."""
    conn = http_client.HTTPConnection("127.0.0.1", port, timeout=DEADLINE)
    try:
        conn.putrequest("POST", "/session", skip_accept_encoding=True)
        conn.putheader("Content-Type", "application/json")
        conn.putheader("Content-Length", str(len(body)))
        conn.endheaders()
        # The head goes out on its own, as it does when a body is produced
        # while the head is already on its way.
        time.sleep(0.02)
        conn.send(body)
        response = conn.getresponse()
        value = json.loads(response.read()).get("value") or {}
        return response.status, value.get("error")
    finally:
        conn.close()


class ClosingWatch:
    """Reads a socket on a thread of its own until the server closes it;
    records when, and what arrived before."""

    def __init__(self, sock):
        self.sock = sock
        self.received = b""
        self.closed_at = None
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        self.sock.settimeout(None)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                self.received += chunk
        except OSError:
            pass
        self.closed_at = time.monotonic()

    def wait(self, deadline):
        self.thread.join(timeout=max(0.0, deadline - time.monotonic()))
        return self.closed_at


def scenario_body_budget(exe):
    """Bodies hold what has arrived of them, not what they announce, and a
    body that trickles is closed."""
    with Server(exe) as server:
        port = server.wait_started()
        # Announced: 100 + 100 + 56 MiB, all the bound. Sent: 1 MiB each.
        started = time.monotonic()
        bursts = []
        for length in (100 * MIB, 100 * MIB, 56 * MIB):
            sock = connect(port)
            sock.sendall(post_head(port, length) + b" " * MIB)
            bursts.append(sock)
        # A trickle from the start: 100 bytes, then as the others.
        slow = connect(port)
        slow.sendall(post_head(port, 10 * MIB) + b" " * 100)
        tricklers = bursts + [slow]
        watches = [ClosingWatch(sock) for sock in tricklers]
        stop = threading.Event()

        def trickle():
            # One byte from each every 2 s: far more often than any idle
            # limit, far below any real client's pace.
            while not stop.wait(2.0):
                for sock in tricklers:
                    try:
                        sock.send(b" ")
                    except OSError:
                        pass

        trickler = threading.Thread(target=trickle, daemon=True)
        trickler.start()
        try:
            check_eq(http(port, "GET", "/status").status, 200,
                     "status beside the tricklers")
            replies = [post_in_two_writes(port, b'{"capabilities": 1}')
                       for _ in range(50)]
            refused = sum(1 for status, _ in replies if status == 413)
            check_eq(refused, 0, "ordinary POSTs refused with 413")
            check_eq(set(replies), {(400, "invalid argument")},
                     "replies to the ordinary POSTs")

            # The trickle from the start fails its first 30 s window; the
            # bursts pass theirs and fail the second.
            closed = watches[3].wait(started + 50)
            check(closed is not None, "trickling body not closed within 50 s")
            check(25 <= closed - started <= 50,
                  f"trickling body closed after {closed - started:.1f} s")
            for watch in watches[:3]:
                closed = watch.wait(started + 80)
                check(closed is not None,
                      "body trickling after a burst not closed within 80 s")
                check(55 <= closed - started <= 80,
                      f"body trickling after a burst closed after "
                      f"{closed - started:.1f} s")
            for watch in watches:
                check_eq(watch.received, b"", "reply to a trickling body")
            check_eq(http(port, "GET", "/status").status, 200,
                     "status after the tricklers")
        finally:
            stop.set()
            trickler.join(timeout=DEADLINE)
            for sock in tricklers:
                sock.close()


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Failure(f"no {field} for process {pid}")


class WebSocketClient:
    """A raw WebSocket client: the upgrade, masked frames of any kind and
    size, and the server's frames."""

    KEY = b"\x12\x34\x56\x78"

    def __init__(self, port, path="/session"):
        self.sock = connect(port)
        self.sock.sendall(
            f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Connection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n".encode())
        self.reader = Reader(self.sock)
        while b"\r\n\r\n" not in self.reader.buffer:
            check(self.reader._fill(), "closed during the upgrade")
        head, self.reader.buffer = self.reader.buffer.split(b"\r\n\r\n", 1)
        check(head.startswith(b"HTTP/1.1 101 "), f"upgrade answered {head!r}")

    @classmethod
    def frame(cls, first, payload):
        size = len(payload)
        if size < 126:
            length = bytes([0x80 | size])
        elif size < 65536:
            length = bytes([0xFE]) + size.to_bytes(2, "big")
        else:
            length = bytes([0xFF]) + size.to_bytes(8, "big")
        key = cls.KEY * (size // 4 + 1)
        masked = (int.from_bytes(payload, "big") ^
                  int.from_bytes(key[:size], "big")).to_bytes(size, "big")
        return bytes([first]) + length + cls.KEY + masked

    def send(self, data):
        self.sock.sendall(data)

    def read(self, size):
        while len(self.reader.buffer) < size:
            check(self.reader._fill(), "connection closed inside a frame")
        out = self.reader.buffer[:size]
        self.reader.buffer = self.reader.buffer[size:]
        return out

    def server_frame(self):
        """(op code, payload) of the next frame the server sends."""
        head = self.read(2)
        size = head[1] & 0x7F
        if size == 126:
            size = int.from_bytes(self.read(2), "big")
        elif size == 127:
            size = int.from_bytes(self.read(8), "big")
        return head[0] & 0x0F, self.read(size)

    def close_status(self):
        """Status and reason of the close frame the server sends next;
        None when none comes in time."""
        try:
            op_code, payload = self.server_frame()
        except TimeoutError:
            return None
        check_eq(op_code, 8, "op code of the server's frame")
        return int.from_bytes(payload[:2], "big"), payload[2:].decode()

    def ends_cleanly(self):
        """After the server's close frame: answers it; the server closes."""
        self.send(self.frame(0x88, b"\x03\xe8"))
        return self.reader.at_eof()


def scenario_websocket_budget(exe):
    """Unfinished BiDi messages are bounded one by one and all together,
    with close frames a client understands."""
    # The peak measured is what the server holds. Under AddressSanitizer
    # its quarantine would also keep every freed fragment buffer resident
    # (harmless to a binary without it).
    env = dict(os.environ)
    asan = env.get("ASAN_OPTIONS", "")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "quarantine_size_mb=0"
    with Server(exe, env=env) as server:
        port = server.wait_started()
        pid = server.proc.pid
        check_eq(http(port, "GET", "/status").status, 200, "status")
        baseline = vm_kib(pid, "VmRSS")
        # Three messages of 120 MiB each, sent in turns of 1 MiB fragments
        # and never finished: each more than one message may be, and
        # together more than all messages being received may hold.
        sockets = [WebSocketClient(port) for _ in range(3)]
        first = WebSocketClient.frame(0x01, b"a" * MIB)
        more = WebSocketClient.frame(0x00, b"a" * MIB)
        for turn in range(120):
            for ws in sockets:
                ws.send(first if turn == 0 else more)
        statuses = [ws.close_status() for ws in sockets]
        # Every socket has its answer (or has waited for it in vain): the
        # server has read every byte. Its peak: the 256 MiB bound and room
        # for the buffers around it.
        grown = (vm_kib(pid, "VmHWM") - baseline) // 1024
        check(grown <= 256 + 64,
              f"the server grew by {grown} MiB for unfinished messages")
        budget = "messages being received exceed the server's bound of " \
                 "268435456 bytes"
        too_big = "message exceeds 104857600 bytes"
        # The messages grow together: the first to pass the bound of all
        # is refused there; the other two reach the bound of one message.
        check_eq(sorted(statuses, key=str),
                 [(1009, too_big), (1009, too_big), (1013, budget)],
                 "close frames")
        for ws in sockets:
            check(ws.ends_cleanly(), "connection open after the close frames")

        # What was held is free again: a message is served.
        ws = WebSocketClient(port)
        ws.send(WebSocketClient.frame(
            0x81, b'{"id":1,"method":"session.status","params":{}}'))
        op_code, reply = ws.server_frame()
        check_eq((op_code, json.loads(reply)["type"]), (1, "success"),
                 "reply to session.status")
        check_eq(http(port, "GET", "/status").status, 200, "status after")


def upgrade_reply(port, path="/session", version="13",
                  key="dGhlIHNhbXBsZSBub25jZQ==", extensions=None):
    """The reply to a WebSocket upgrade and whether the server closed the
    connection after it."""
    with connect(port) as sock:
        extra = f"Sec-WebSocket-Extensions: {extensions}\r\n" \
            if extensions is not None else ""
        sock.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                     "Connection: Upgrade\r\nUpgrade: websocket\r\n"
                     f"Sec-WebSocket-Version: {version}\r\n"
                     f"Sec-WebSocket-Key: {key}\r\n{extra}\r\n".encode())
        reader = Reader(sock)
        response = reader.read_response()
        # An open WebSocket stays open: only a refusal is waited on.
        return response, (response is not None and response.status != 101
                          and closed_by_server(reader))


def scenario_websocket_refusals(exe):
    """Upgrades the server cannot open get 400 with the W3C error body and
    their connection closed, unless the request filter refuses their peer
    first; frames of lengths beyond the bound get a close frame."""
    with Server(exe) as server:
        port = server.wait_started()
        for what, kwargs, message in [
                ("version 8", {"version": "8"},
                 "Invalid request format. The version is not valid."),
                ("4-byte key", {"key": "AQIDBA=="},
                 "Invalid request format. Sec-WebSocket-Key is not 16 bytes "
                 "in base64."),
                ("bad deflate offer",
                 {"extensions":
                      "permessage-deflate; server_max_window_bits=99"},
                 "Invalid request format. Sec-WebSocket-Extensions offers "
                 "permessage-deflate in a malformed form: Received invalid "
                 "server_max_window_bits parameter."),
                ("wrong path", {"path": "/wd/hub/session"},
                 "bad request received path /wd/hub/session"),
        ]:
            response, closed = upgrade_reply(port, **kwargs)
            check(response is not None, f"{what}: no reply")
            check_eq(response.status, 400, f"{what}: status")
            check_eq(response.header("Content-Type"),
                     "application/json; charset=utf-8", f"{what}: type")
            value = response.json()["value"]
            check_eq((value["error"], value["message"]),
                     ("invalid argument", "invalid argument: " + message),
                     f"{what}: error")
            check(closed, f"{what}: connection open after the 400")
        # The sound forms still open.
        response, _ = upgrade_reply(
            port, extensions="permessage-deflate; client_max_window_bits")
        check(response is not None and response.status == 101,
              "a sound upgrade was refused")
        check_refused_peer_upgrade(port)
        check_frame_lengths_beyond_the_bound(port)


def check_refused_peer_upgrade(port):
    """An upgrade the request filter refuses gets its 403, though its form
    is malformed too; nothing after it is served."""
    with connect(port) as sock:
        sock.sendall(b"GET /session HTTP/1.1\r\nHost: evil.example\r\n"
                     b"Connection: Upgrade\r\nUpgrade: websocket\r\n"
                     b"Sec-WebSocket-Version: 7\r\n"
                     b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n")
        reader = Reader(sock)
        response = reader.read_response()
        check(response is not None, "refused peer: no reply")
        check_eq((response.status, response.header("Content-Type"),
                  response.body),
                 (403, "text/html",
                  "The request was rejected by the server (e.g. unauthorized "
                  "IP, or invalid Host/Origin header)."), "refused peer")
        sock.sendall(request_bytes("GET", "/status", port))
        sock.shutdown(socket.SHUT_WR)
        check(reader.at_eof(), "refused peer: served after the 403")


def check_frame_lengths_beyond_the_bound(port):
    """A frame announcing 2^31 bytes or more is refused from its head with
    "message too big", as one just past the bound is; a length with its
    top bit set is a protocol error, after which the server ends the
    connection."""
    for length, status in [(2**31, (1009, "message exceeds 104857600 bytes")),
                           (2**63 - 1,
                            (1009, "message exceeds 104857600 bytes")),
                           (2**63, (1002, "frame length with its most "
                                          "significant bit set"))]:
        ws = WebSocketClient(port)
        ws.send(bytes([0x81, 0xFF]) + length.to_bytes(8, "big") +
                WebSocketClient.KEY + b"abc")
        check_eq(ws.close_status(), status, f"close for a length of {length}")
        if length >= 2**63:
            check(ws.reader.at_eof(), "connection open after a protocol error")
        ws.sock.close()


def closed_by_server(reader):
    try:
        return reader.at_eof()
    except TimeoutError:
        return False


def scenario_header_forms(exe):
    """Header forms a proxy may read differently are refused with 400."""
    with Server(exe) as server:
        port = server.wait_started()
        host = f"Host: 127.0.0.1:{port}\r\n"
        body = b'{"a": "0123456789ab"}'  # 21 bytes
        for what, head in [
                ("space before the colon", "Content-Length : 21\r\n"),
                ("tab before the colon", "Content-Length\t: 21\r\n"),
                ("space before the colon of another header",
                 "Accept : */*\r\nContent-Length: 21\r\n"),
                ("empty header name", ": 21\r\nContent-Length: 21\r\n"),
                ("continuation line",
                 "Accept: */*\r\n Content-Length: 21\r\n"
                 "Content-Length: 21\r\n"),
                ("control character in a name", "Content-Length\x0b: 21\r\n"),
                ("signed length", "Content-Length: +21\r\n"),
                ("blank inside the length", "Content-Length: 2 1\r\n"),
                ("empty length", "Content-Length:\r\n"),
                ("negative length", "Content-Length: -21\r\n"),
        ]:
            with connect(port) as sock:
                sock.sendall(f"GET /status HTTP/1.1\r\n{host}{head}\r\n"
                             .encode("latin-1") + body)
                reader = Reader(sock)
                response = reader.read_response()
                check(response is not None, f"{what}: no reply")
                check_eq(response.status, 400, f"{what}: status")
                check_eq(response.json()["value"]["error"], "invalid argument",
                         f"{what}: error")
                check(closed_by_server(reader),
                      f"{what}: connection open after the 400")
        # The plain forms are served.
        with connect(port) as sock:
            sock.sendall(f"GET /status HTTP/1.1\r\n{host}Accept: */*\r\n"
                         f"Content-Length: 21\r\n\r\n".encode() + body +
                         request_bytes("GET", "/status", port))
            reader = Reader(sock)
            check_eq([reader.read_response().status for _ in range(2)],
                     [200, 200], "plain forms")


SCENARIOS = {
    "start_lines": scenario_start_lines,
    "busy_ports": scenario_busy_ports,
    "status": scenario_status,
    "request_filter": scenario_request_filter,
    "routing_errors": scenario_routing_errors,
    "shutdown": scenario_shutdown,
    "http_edges": scenario_http_edges,
    "log_file": scenario_log_file,
    "body_budget": scenario_body_budget,
    "websocket_budget": scenario_websocket_budget,
    "websocket_refusals": scenario_websocket_refusals,
    "header_forms": scenario_header_forms,
}


def main():
    global _version_text
    exe, name = sys.argv[1], sys.argv[2]
    if name in PRIVATE_MACHINE_SCENARIOS and not on_private_machine():
        return run_on_private_machine(exe, name)
    version = subprocess.run([exe, "--version"], capture_output=True,
                             timeout=DEADLINE).stdout.decode().strip()
    check(version.startswith(PRODUCT + " "), f"version output {version!r}")
    _version_text = version[len(PRODUCT) + 1:]
    try:
        with (private_machine() if on_private_machine()
              else contextlib.nullcontext()):
            SCENARIOS[name](exe)
    except Failure as failure:
        print(f"FAILED {name}: {failure}", file=sys.stderr)
        return 1
    print(f"PASSED {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
