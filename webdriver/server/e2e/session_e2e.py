#!/usr/bin/env python3
"""End-to-end sessions of the ziveziverovu executable with the stand-in browser.

Usage: session_e2e.py <path to ziveziverovu> <path to stand-in vellum> <scenario>

Each scenario starts the server on a port the system chooses, with its
temporary directory inside a directory of this run, creates sessions whose
browser is the stand-in (or a log recorded from it, played back), and checks
what the client sees and what is left on the machine once the session has
ended. The server is always killed and reaped, the run's directory always
removed, and every wait has a deadline.
"""

import json
import os
import re
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (DEADLINE, Failure, Reader, Server,  # noqa: E402
                        WebSocketClient, check, check_eq, connect, http,
                        request_bytes)

SESSION_ID_RE = re.compile(r"^[0-9a-f]{32}$")


def call(port, method, path, body=None):
    """One request; returns (HTTP status, decoded "value")."""
    data = json.dumps(body).encode() if body is not None else b""
    headers = {"Content-Type": "application/json"} if body is not None else {}
    response = http(port, method, path, headers, data)
    try:
        reply = response.json()
    except ValueError:
        raise Failure(f"{method} {path}: not JSON: {response.body!r}")
    check(isinstance(reply, dict) and "value" in reply,
          f"{method} {path}: no value in {response.body!r}")
    return response.status, reply["value"]


def ok(port, method, path, body=None):
    status, value = call(port, method, path, body)
    check_eq(status, 200, f"{method} {path} status (value {value!r})")
    return value


def wait_until(condition, what, timeout=DEADLINE):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise Failure(f"not within {timeout}s: {what}")
        time.sleep(0.05)


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # A zombie is not reaped yet: the server still owes the wait.
            return stat.read().rsplit(")", 1)[1].split()[0] == "X"
    except OSError:
        return True


def vellum_options(standin, launch_log, extra_args=()):
    return {"binary": standin,
            "args": ["--remote-debugging-pipe",
                     f"--standin-launch-log={launch_log}"] + list(extra_args)}


def read_launch_log(path):
    with open(path) as log:
        return json.load(log)


class Run:
    """The directory of one scenario; the server's TMPDIR lives inside it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="session-e2e-")
        self.server_tmp = os.path.join(self.root, "tmp")
        os.mkdir(self.server_tmp)
        os.environ["TMPDIR"] = self.server_tmp
        # Browsers to kill should the scenario fail while they run.
        self.browser_pids = []

    def path(self, name):
        return os.path.join(self.root, name)

    def __enter__(self):
        return self

    def kill_browsers(self):
        for pid in self.browser_pids:
            if not process_gone(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass

    def __exit__(self, *exc):
        self.kill_browsers()
        shutil.rmtree(self.root, ignore_errors=True)
        return False


# --- scenarios --------------------------------------------------------------

def scenario_pipe_session(exe, standin):
    """A W3C session over pipes from POST /session to DELETE."""
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        launch_log = run.path("launch.json")
        value = ok(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "talv:vellumOptions": vellum_options(standin, launch_log),
            "talv:loggingPrefs": {"browser": "ALL", "performance": "ALL"},
            "timeouts": {"implicit": 250},
        }}})
        session = value.get("sessionId", "")
        check(SESSION_ID_RE.match(session), f"session id {session!r}")
        caps = value["capabilities"]
        check_eq(caps.get("browserName"), "vellum", "browserName")
        check_eq(caps.get("browserVersion"), "150.0.7847.0", "browserVersion")
        check_eq(caps.get("pageLoadStrategy"), "normal", "pageLoadStrategy")
        check_eq(caps.get("timeouts"),
                 {"implicit": 250, "pageLoad": 300000, "script": 30000},
                 "returned timeouts")
        check_eq(caps.get("setWindowRect"), True, "setWindowRect")
        pid = caps.get("talv:processID")
        check(isinstance(pid, int) and pid > 0, f"process id {pid!r}")
        run.browser_pids.append(pid)

        # The browser was started as asked, with a profile of its own under
        # the server's temporary directory.
        argv = read_launch_log(launch_log)["argv"]
        check("--remote-debugging-pipe" in argv, f"pipe switch in {argv}")
        check("--enable-automation" in argv, f"default switch in {argv}")
        check_eq(argv[-1], "data:,", "first page")
        profiles = [a.split("=", 1)[1] for a in argv
                    if a.startswith("--user-data-dir=")]
        check_eq(len(profiles), 1, f"user-data-dir switches in {argv}")
        profile = profiles[0]
        check(profile.startswith(run.server_tmp + os.sep),
              f"profile {profile} outside {run.server_tmp}")
        check(os.path.isfile(os.path.join(profile, "Default", "Preferences")),
              "Preferences written")
        check(not process_gone(pid), "browser runs during the session")

        base = f"/session/{session}"
        # The handle list skips a tab whose page is still attaching (the
        # current-window command waits for it; the list does not), which a
        # busy machine can show right after the session starts.
        handles = []
        def window_listed():
            handles[:] = ok(port, "GET", base + "/window/handles")
            return bool(handles)
        wait_until(window_listed, "the first window listed")
        check(len(handles) == 1, f"window handles {handles!r}")
        current = ok(port, "GET", base + "/window")
        check_eq(current, handles[0], "the current handle is in the list")
        check_eq(ok(port, "POST", base + "/window", {"handle": current}),
                 None, f"switch to {current}")
        status, error = call(port, "POST", base + "/window",
                             {"handle": "no-such-window"})
        check_eq((status, error.get("error")), (404, "no such window"),
                 "switch to an unknown window")

        check_eq(ok(port, "GET", base + "/timeouts"),
                 {"implicit": 250, "pageLoad": 300000, "script": 30000},
                 "timeouts at start")
        check_eq(ok(port, "POST", base + "/timeouts",
                    {"script": None, "pageLoad": 7000}), None,
                 "set timeouts value")
        check_eq(ok(port, "GET", base + "/timeouts"),
                 {"implicit": 250, "pageLoad": 7000, "script": None},
                 "timeouts after setting")

        status, error = call(port, "GET", base + "/alert/text")
        check_eq(status, 404, f"alert text status ({error!r})")
        check_eq(error.get("error"), "no such alert", "alert text error")

        types = ok(port, "GET", base + "/se/log/types")
        for kind in ("browser", "driver", "performance"):
            check(kind in types, f"log type {kind} in {types}")
        # Console output of a script and of a page, then the page's events.
        check_eq(ok(port, "POST", base + "/execute/sync",
                    {"script": "console.log('from script'); return 7",
                     "args": []}), 7, "script result")
        page = ("data:text/html,<p>e2e</p>"
                "<script>console.warn('from page')</script>")
        check_eq(ok(port, "POST", base + "/url", {"url": page}), None,
                 "navigate")
        # Console events reach the server as they come; a busy machine may
        # deliver the page's after the navigation has answered.
        browser_log = []
        def both_console_entries():
            browser_log.extend(
                ok(port, "POST", base + "/se/log", {"type": "browser"}))
            return len(browser_log) >= 2
        wait_until(both_console_entries, "both console entries logged")
        check_eq([(e["level"], e["source"]) for e in browser_log],
                 [("INFO", "console-api"), ("WARNING", "console-api")],
                 f"browser log {browser_log!r}")
        check('"from script"' in browser_log[0]["message"] and
              '"from page"' in browser_log[1]["message"],
              f"browser log texts {browser_log!r}")
        check_eq(ok(port, "POST", base + "/se/log", {"type": "browser"}), [],
                 "browser log once fetched")
        performance = ok(port, "POST", base + "/se/log",
                         {"type": "performance"})
        methods = []
        for entry in performance:
            message = json.loads(entry["message"])
            check_eq(message.get("webview"), current,
                     f"webview of {entry!r}")
            methods.append(message["message"]["method"])
        check("Page.frameStartedLoading" in methods,
              f"performance log methods {methods}")
        status, error = call(port, "POST", base + "/se/log", {"type": "nope"})
        check_eq(status, 400, f"unknown log type status ({error!r})")

        check_eq(ok(port, "DELETE", base), None, "delete value")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        wait_until(lambda: not os.path.exists(profile),
                   f"profile {profile} removed")
        wait_until(lambda: not os.listdir(run.server_tmp),
                   "server temporary files removed")
        status, error = call(port, "GET", base + "/window")
        check_eq(status, 404, "window of an ended session")
        check_eq(error.get("error"), "invalid session id", "ended session")

        # The server is ready for the next session and shuts down cleanly.
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")


def scenario_failed_start(exe, standin):
    """A browser that cannot start gives "session not created" and leaves
    no process or profile behind; the server takes the next session."""
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        status, error = call(port, "POST", "/session", {"capabilities": {
            "alwaysMatch": {"talv:vellumOptions": vellum_options(
                standin, run.path("failed.json"),
                ["--standin-exit-code=1"])}}})
        check_eq(status, 500, f"failed start status ({error!r})")
        check_eq(error.get("error"), "session not created", "failed start")
        check("Vellum failed to start: exited abnormally."
              in error.get("message", ""), f"message {error!r}")
        check_eq(os.listdir(run.server_tmp), [], "temporary files after failure")

        status, error = call(port, "POST", "/session", {"capabilities": {
            "alwaysMatch": {"talv:vellumOptions": {
                "binary": run.path("no-such-vellum")}}}})
        check_eq(status, 500, f"missing binary status ({error!r})")
        check("no vellum binary at " + run.path("no-such-vellum")
              in error.get("message", ""), f"message {error!r}")

        value = ok(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "talv:vellumOptions": vellum_options(standin,
                                                 run.path("ok.json"))}}})
        session = value["sessionId"]
        pid = value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        check_eq(ok(port, "DELETE", f"/session/{session}"), None, "delete")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        wait_until(lambda: not os.listdir(run.server_tmp),
                   "temporary files removed at the end")


def replay_script(port, session):
    """The short script both runs of the replay scenario drive; returns
    every (HTTP status, value) the client saw."""
    base = f"/session/{session}"
    page = "data:text/html,<title>Replayed page</title><p id=p>text</p>"
    # A reply longer than the log shortens values to: without replayable
    # logging the played-back string would come back cut.
    script = ("return [document.title, arguments[0] * 6, "
              "'x'.repeat(300), location.protocol]")
    return [
        call(port, "POST", base + "/url", {"url": page}),
        call(port, "GET", base + "/title"),
        call(port, "GET", base + "/url"),
        call(port, "POST", base + "/execute/sync",
             {"script": script, "args": [7]}),
    ]


def scenario_replay_session(exe, standin):
    """A session recorded with replayable logging is played back from the
    log by a server started with "dizirire-replay": the client gets the same
    replies, and no browser is started for the played-back session."""
    with Run() as run:
        log = run.path("recorded.log")
        # Port mode: the recording must hold the endpoint's HTTP answers,
        # which the played-back session reads before it connects.
        record_options = {"binary": standin,
                          "args": [f"--standin-launch-log={run.path('record.json')}"]}
        with Server(exe, ["--replayable", "--verbose",
                          f"--log-path={log}"]) as server:
            port = server.wait_started()
            value = ok(port, "POST", "/session", {"capabilities": {
                "alwaysMatch": {"talv:vellumOptions": record_options}}})
            session = value["sessionId"]
            recorded_caps = value["capabilities"]
            pid = recorded_caps.get("talv:processID")
            check(isinstance(pid, int) and pid > 0, f"process id {pid!r}")
            run.browser_pids.append(pid)
            recorded = replay_script(port, session)
            check_eq(ok(port, "DELETE", f"/session/{session}"), None, "delete")
            wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
            check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
            check_eq(server.wait_exit(), 0, "recording server exit code")

        # The script really ran, with the long string whole.
        check_eq([status for status, _ in recorded], [200] * 4,
                 f"recorded statuses {recorded!r}")
        check_eq(recorded[1][1], "Replayed page", "recorded title")
        check_eq(recorded[3][1],
                 ["Replayed page", 42, "x" * 300, "data:"],
                 "recorded script result")
        with open(log) as text:
            recording = text.read()
        for line in ("DizIrire HTTP Request: ", "DizIrire HTTP Response: ",
                     "DizIrire WebSocket Command: Page.navigate ",
                     "DizIrire WebSocket Response: Runtime.callFunctionOn "):
            check(line in recording, f"{line!r} in the recorded log")
        check_eq(os.listdir(run.server_tmp), [], "temporary files after recording")

        replay_launch_log = run.path("replay.json")
        replay_options = {"binary": standin,
                          "args": [f"--standin-launch-log={replay_launch_log}"]}
        with Server(exe, [f"--dizirire-replay={log}"]) as server:
            port = server.wait_started()
            value = ok(port, "POST", "/session", {"capabilities": {
                "alwaysMatch": {"talv:vellumOptions": replay_options}}})
            session = value["sessionId"]
            check(SESSION_ID_RE.match(session), f"session id {session!r}")
            caps = value["capabilities"]
            for key in ("browserName", "browserVersion", "pageLoadStrategy"):
                check_eq(caps.get(key), recorded_caps.get(key), f"replayed {key}")
            check("talv:processID" not in caps,
                  f"no browser process behind a replay: {caps!r}")
            replayed = replay_script(port, session)
            check_eq(replayed, recorded, "replies of the played-back session")
            check_eq(ok(port, "DELETE", f"/session/{session}"), None,
                     "delete the played-back session")
            check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
            check_eq(server.wait_exit(), 0, "replaying server exit code")
        check(not os.path.exists(replay_launch_log),
              "the browser was started for a played-back session")
        check_eq(os.listdir(run.server_tmp), [], "temporary files after replay")


def session_profile(launch_log):
    argv = read_launch_log(launch_log)["argv"]
    profiles = [a.split("=", 1)[1] for a in argv
                if a.startswith("--user-data-dir=")]
    check_eq(len(profiles), 1, f"user-data-dir switches in {argv}")
    return profiles[0]


def scenario_signal_shutdown(exe, standin):
    """A terminating signal ends the server as "shutdown" does: every
    browser it started (through pipes or a port) ends, every temporary
    profile goes, and the process then ends by that very signal."""
    cases = [(signal.SIGTERM, ["pipe", "pipe", "port", "port"]),
             (signal.SIGINT, ["port"]),
             (signal.SIGHUP, ["pipe"])]
    for signum, modes in cases:
        what = signal.Signals(signum).name
        with Run() as run, Server(exe) as server:
            port = server.wait_started()
            pids, profiles = [], []
            for index, mode in enumerate(modes):
                launch_log = run.path(f"launch{index}.json")
                options = vellum_options(standin, launch_log)
                if mode == "port":
                    options["args"].remove("--remote-debugging-pipe")
                value = ok(port, "POST", "/session", {"capabilities": {
                    "alwaysMatch": {"talv:vellumOptions": options}}})
                pid = value["capabilities"]["talv:processID"]
                run.browser_pids.append(pid)
                pids.append(pid)
                profiles.append(session_profile(launch_log))
            check(all(os.path.isdir(p) for p in profiles),
                  f"{what}: profiles {profiles} made")

            try:
                server.proc.send_signal(signum)
                check_eq(server.wait_exit(), -signum, f"{what}: exit status")
                for pid in pids:
                    wait_until(lambda: process_gone(pid),
                               f"{what}: browser {pid} ended")
                check_eq(os.listdir(run.server_tmp), [],
                         f"{what}: temporary files left")
            finally:
                # A browser left behind holds the server's output pipes,
                # which the server's reaping would wait on.
                run.kill_browsers()


def upgrade_bytes(port, path):
    return (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
            "Connection: Upgrade\r\nUpgrade: websocket\r\n"
            "Sec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n").encode()


def server_frame(reader):
    """(op code, payload) of the next short frame the server sends."""
    def take(size):
        while len(reader.buffer) < size:
            check(reader._fill(), "connection closed inside a frame")
        out, reader.buffer = reader.buffer[:size], reader.buffer[size:]
        return out
    head = take(2)
    size = head[1] & 0x7F
    if size == 126:
        size = int.from_bytes(take(2), "big")
    return head[0] & 0x0F, take(size)


def scenario_pipelined_upgrade(exe, standin):
    """A new session and a WebSocket upgrade in one write: the session's
    reply comes first, however long the browser takes to start, and the
    upgrade's answer after it. A refusal then ends the connection; an
    accepted upgrade then carries BiDi frames."""
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        sessions = []

        def first_reply(reader, what):
            reply = reader.read_response()
            check(reply is not None, f"{what}: no reply to the new session")
            check_eq(reply.status, 200, f"{what}: status of the first reply "
                     f"({reply.reason} {reply.body!r})")
            value = reply.json()["value"]
            run.browser_pids.append(value["capabilities"]["talv:processID"])
            sessions.append(value["sessionId"])

        def new_session(launch_log):
            body = json.dumps({"capabilities": {"alwaysMatch": {
                "talv:vellumOptions": vellum_options(
                    standin, run.path(launch_log))}}}).encode()
            return request_bytes("POST", "/session", port,
                                 {"Content-Type": "application/json"}, body)

        with connect(port) as sock:
            sock.sendall(new_session("refused.json") +
                         upgrade_bytes(port, "/session/abc"))
            reader = Reader(sock)
            first_reply(reader, "refused upgrade")
            refusal = reader.read_response()
            check(refusal is not None, "no refusal after the session's reply")
            check_eq((refusal.status,
                      refusal.header("X-WebSocket-Reject-Reason")),
                     (400, "bad request invalid session id abc"),
                     "the refusal")
            check(reader.at_eof(), "connection open after the refusal")

        with connect(port) as sock:
            sock.sendall(new_session("accepted.json") +
                         upgrade_bytes(port, "/session"))
            reader = Reader(sock)
            first_reply(reader, "accepted upgrade")
            handshake = reader.read_response()
            check(handshake is not None and handshake.status == 101,
                  "no handshake after the session's reply")
            sock.sendall(WebSocketClient.frame(
                0x81, b'{"id":1,"method":"session.status","params":{}}'))
            op_code, payload = server_frame(reader)
            reply = json.loads(payload)
            check_eq((op_code, reply.get("id"), reply.get("type")),
                     (1, 1, "success"), f"reply to session.status {reply!r}")

        # Both sessions live on: their clients had their replies.
        for session in sessions:
            check_eq(ok(port, "DELETE", f"/session/{session}"), None,
                     f"delete {session}")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")
        check("before the reply" not in server.stderr(),
              "the server saw a client gone before its reply")


SCENARIOS = {
    "pipe_session": scenario_pipe_session,
    "failed_start": scenario_failed_start,
    "replay_session": scenario_replay_session,
    "signal_shutdown": scenario_signal_shutdown,
    "pipelined_upgrade": scenario_pipelined_upgrade,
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
