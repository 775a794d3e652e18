#!/usr/bin/env python3
"""The informational lines of sessions reach the server log and the
session's "driver" log at INFO, and only there.

Usage: info_log_e2e.py <path to ziveziverovu> <path to stand-in vellum>

Classic sessions whose browser is the stand-in ask for mobile emulation
with a bare size, a "driver" log of level ALL, and one navigation:
  - with --verbose (the log on stderr), in port mode, stderr holds at INFO
    what emulation inferred, the advice to use pipes, the launch line and
    the navigation wait; the driver log holds them too;
  - with no logging switch, in pipe mode, stderr holds no INFO line at all,
    while the driver log, which asked for everything, still has them.
BiDi sessions, in servers logging to a file (--log-path):
  - an event for a BiDi client that has gone is dropped with its line;
  - closing the last page ends the session "as no more views are
    available"; killing the browser ends it "due to browser connection
    loss";
  - a custom mapper path is named in the log even when it cannot be read.
Every wait has a deadline; browsers are killed and the run's directory
removed whatever happens.
"""

import os
import re
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bidi_log_e2e import Bidi, success  # noqa: E402
from server_e2e import Failure, Server, check, check_eq, http  # noqa: E402
from session_e2e import (Run, call, ok, process_gone,  # noqa: E402
                         vellum_options, wait_until)

INFERRED = ["Inferring 'deviceMetrics.mobile' as true",
            "Inferring 'deviceMetrics.touch' as true.",
            "Inferring 'deviceMetrics.pixelRatio' as 0."]
PIPE_ADVICE = [
    "ZiveziVerovu supports communication with Vellum via pipes. This is "
    "more reliable and more secure.",
    "Use the --remote-debugging-pipe Vellum switch instead of the default "
    "--remote-debugging-port to enable this communication mode."]
WAITS = ["Waiting for pending navigations...",
         "Done waiting for pending navigations. Status: ok"]


# The start of a server log line without "readable-timestamp".
ENTRY_RE = re.compile(r"^\[\d+\.\d{3}\]\[(ALL|DEBUG|INFO|WARNING|SEVERE)\]: ")


def log_entries(text, whole=False):
    """The log's (level, message) pairs: with `whole` a message keeps the
    lines that follow it (a value written over several lines); otherwise
    only its first line is kept, and lines that start no entry (a browser's
    own output on a shared stderr, say) are left out."""
    entries = []
    for line in text.split("\n"):
        match = ENTRY_RE.match(line)
        if match:
            entries.append([match.group(1), line[match.end():]])
        elif whole and entries:
            entries[-1][1] += "\n" + line
    return [(level, message.rstrip("\n")) for level, message in entries]


def has_in_order(messages, wanted, what):
    """`wanted` appear in `messages` in this order (others may come
    between)."""
    rest = iter(messages)
    missing = [line for line in wanted if not any(m == line for m in rest)]
    check_eq(missing, [], f"{what}: lines in order, among {messages!r}")


def classic_session(exe, standin, run, switches, mode):
    """Returns (the server's stderr, the driver log as (level, message))."""
    options = vellum_options(standin, run.path(f"launch-{mode}.json"))
    if mode == "port":
        options["args"].remove("--remote-debugging-pipe")
    options["mobileEmulation"] = {"deviceMetrics": {"width": 360,
                                                    "height": 640}}
    caps = {"talv:vellumOptions": options,
            "talv:loggingPrefs": {"driver": "ALL"}}
    with Server(exe, switches) as server:
        port = server.wait_started()
        value = ok(port, "POST", "/session",
                   {"capabilities": {"alwaysMatch": caps}})
        session, pid = value["sessionId"], value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        ok(port, "POST", f"/session/{session}/url",
           {"url": "data:text/html,<title>t</title>"})
        driver = [(entry["level"], entry["message"].rstrip("\n")) for entry in
                  ok(port, "POST", f"/session/{session}/log",
                     {"type": "driver"})]
        check_eq(ok(port, "DELETE", f"/session/{session}"), None, "delete")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")
        return server.stderr(), driver


def check_classic(exe, standin, run):
    stderr, driver = classic_session(exe, standin, run, ["--verbose"], "port")
    info = [message for level, message in log_entries(stderr)
            if level == "INFO"]
    has_in_order(info, INFERRED + PIPE_ADVICE, "--verbose: stderr")
    check(any(m.startswith("Launching vellum: ") for m in info),
          "--verbose: the launch line on stderr")
    has_in_order(info, WAITS, "--verbose: stderr")
    driver_info = [message for level, message in driver if level == "INFO"]
    has_in_order(driver_info, INFERRED + WAITS, "--verbose: driver log")

    stderr, driver = classic_session(exe, standin, run, [], "pipe")
    check_eq([entry for entry in log_entries(stderr) if entry[0] == "INFO"],
             [], "no logging switch: INFO lines on stderr")
    driver_info = [message for level, message in driver if level == "INFO"]
    has_in_order(driver_info, INFERRED + WAITS, "no logging switch: driver log")


class BidiServer:
    """A server logging to a file, with one BiDi session."""

    def __init__(self, exe, standin, run, name, extra=()):
        self.log_path = run.path(f"{name}.log")
        self.server = Server(exe, [f"--log-path={self.log_path}", *extra])
        self.standin, self.run, self.name = standin, run, name

    def __enter__(self):
        self.server.__enter__()
        self.port = self.server.wait_started()
        return self

    def __exit__(self, *exc):
        return self.server.__exit__(*exc)

    def new_session(self):
        caps = {"webSocketUrl": True, "talv:vellumOptions": vellum_options(
            self.standin, self.run.path(f"{self.name}-launch.json"))}
        return call(self.port, "POST", "/session",
                    {"capabilities": {"alwaysMatch": caps}})

    def info(self):
        with open(self.log_path, encoding="utf-8") as log:
            return [message for level, message
                    in log_entries(log.read(), whole=True) if level == "INFO"]

    def wait_for_line(self, line, what):
        wait_until(lambda: line in self.info(), f"{what}: {line!r} logged")

    def session_gone(self, session):
        status, value = call(self.port, "GET", f"/session/{session}/url")
        return status == 404 and value.get("error") == "invalid session id"


def started(server):
    status, value = server.new_session()
    check_eq(status, 200, f"new BiDi session: {value!r}")
    server.run.browser_pids.append(value["capabilities"]["talv:processID"])
    return value["sessionId"], value["capabilities"]["talv:processID"]


def check_bidi(exe, standin, run):
    with BidiServer(exe, standin, run, "bidi") as server:
        session, pid = started(server)
        # A client that subscribed and went: its event is dropped.
        gone = Bidi(server.port, f"/session/{session}")
        success(gone.send("session.subscribe", {"events": ["log.entryAdded"]}),
                "subscribe")
        gone.ws.send(gone.ws.frame(0x88, b"\x03\xe8"))
        check_eq(gone.ws.close_status()[0], 1000, "close answered")
        gone.ws.sock.close()
        prefix = "BiDi connection is closed. Skipping the BiDiMapper message: "

        def dropped():
            ok(server.port, "POST", f"/session/{session}/execute/sync",
               {"script": "console.log('for nobody')", "args": []})
            return any(m.startswith(prefix) and "for nobody" in m
                       for m in server.info())
        wait_until(dropped, "the event for the gone client logged")

        # The last page closed: the session ends.
        bidi = Bidi(server.port, f"/session/{session}")
        tree = success(bidi.send("browsingContext.getTree", {}), "getTree")
        check_eq(len(tree["contexts"]), 1, "one page")
        # Not waited for: the session may end, and close this socket, before
        # the reply to closing its last page is written.
        bidi.post("browsingContext.close",
                  {"context": tree["contexts"][0]["context"]})
        server.wait_for_line("session deleted as no more views are available",
                             "last page closed")
        wait_until(lambda: server.session_gone(session), "session ended")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")

        # The browser killed: the session ends too.
        session, pid = started(server)
        os.kill(pid, signal.SIGKILL)
        server.wait_for_line("session deleted due to browser connection loss",
                             "browser killed")
        wait_until(lambda: server.session_gone(session), "session ended")
        check_eq(http(server.port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.server.wait_exit(), 0, "server exit code")

    missing = run.path("no-such-mapper.js")
    with BidiServer(exe, standin, run, "mapper",
                    [f"--bidi-mapper-path={missing}"]) as server:
        status, value = server.new_session()
        check_eq((status, value.get("error")), (500, "unknown error"),
                 f"unreadable mapper: {value!r}")
        check(f"Failed to read the specified BiDi mapper path: {missing}"
              in value.get("message", ""), f"unreadable mapper: {value!r}")
        check(f"Custom BiDi mapper path specified: {missing}" in server.info(),
              "the custom mapper path logged")
        check_eq(http(server.port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.server.wait_exit(), 0, "server exit code")


def main():
    exe, standin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        with Run() as run:
            check_classic(exe, standin, run)
            check_bidi(exe, standin, run)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("PASSED informational lines in the server and driver logs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
