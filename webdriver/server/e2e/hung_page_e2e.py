#!/usr/bin/env python3
"""End-to-end checks that a page which stops answering, or a dialog that
opens under a command, never leaves a client without a reply, through the
ziveziverovu executable with the stand-in browser.

Usage: hung_page_e2e.py <path to ziveziverovu> <path to stand-in vellum>
                        <scenario> <pipe|port>

The stand-in runs page scripts on its main thread: a page in an endless
loop stops it answering anything, as a hung renderer does. Every request
here has a limit of its own (the session's time-out that applies plus a
margin): a reply that does not come within it fails the scenario. Each
scenario ends with Delete Session, which must end the browser and remove
its profile within seconds.

The dialog scenario opens dialogs at a range of delays after a command, so
that they open at different points of the commands sent right after it;
whichever point that is, each command must be answered in time, so a
server that always answers passes it however the timing falls.
"""

import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (DEADLINE, Failure, Reader, Server, check,  # noqa: E402
                        check_eq, connect, request_bytes)
from session_e2e import (Run, process_gone, session_profile,  # noqa: E402
                         vellum_options, wait_until)
from quit_e2e import stat_fields  # noqa: E402

# The session's time-outs, short so that the scenarios are quick. The
# page-load time-out is long where the scenario shows that a page known to
# be hung is not waited for that long.
SCRIPT_TIMEOUT_S = 2
PAGE_LOAD_TIMEOUT_S = 2
LONG_PAGE_LOAD_TIMEOUT_S = 30
# How long a wait for a page gives one that is known not to answer, and
# how long the check for a navigation after a failed command waits.
SILENT_PAGE_WAIT_S = 3
FAILED_COMMAND_CHECK_S = 3
# What a reply may take beyond the time-out that applies to its command.
MARGIN_S = 5
# Scripts sent to a page whose loop is set to begin at its next timer,
# before one finds it looping.
LOOP_START_ATTEMPTS = 20
# Delete Session, browser and profile gone included.
QUIT_LIMIT_S = 8
# Delete Session behind a command stuck on the page: the quit's grace for
# the running command (5 s), the browser's SIGTERM grace (2 s), the reap.
QUIT_BEHIND_STUCK_LIMIT_S = 15


def send(port, method, path, body=None):
    """Sends one request; returns the connection to read its reply from."""
    data = json.dumps(body).encode() if body is not None else b""
    headers = {"Content-Type": "application/json"} if body is not None else {}
    sock = connect(port)
    sock.sendall(request_bytes(method, path, port, headers, data))
    return sock


def reply_of(sock, what, limit):
    """The (HTTP status, "value") of the reply on `sock`, which must come
    within `limit` seconds."""
    sock.settimeout(limit)
    try:
        response = Reader(sock).read_response()
    except socket.timeout:
        raise Failure(f"{what}: no reply within {limit}s")
    finally:
        sock.close()
    check(response is not None, f"{what}: connection closed without a reply")
    reply = response.json()
    check(isinstance(reply, dict) and "value" in reply,
          f"{what}: no value in {response.body!r}")
    return response.status, reply["value"]


def call_within(port, method, path, body, limit):
    return reply_of(send(port, method, path, body), f"{method} {path}", limit)


def error_of(value):
    return value.get("error") if isinstance(value, dict) else None


def new_session(port, run, standin, mode, page_load_s):
    options = vellum_options(standin, run.path("launch.json"))
    if mode == "port":
        options["args"].remove("--remote-debugging-pipe")
    status, value = call_within(port, "POST", "/session", {"capabilities": {
        "alwaysMatch": {
            "talv:vellumOptions": options,
            "timeouts": {"script": SCRIPT_TIMEOUT_S * 1000,
                         "pageLoad": page_load_s * 1000},
        }}}, DEADLINE)
    check_eq(status, 200, f"new session (value {value!r})")
    pid = value["capabilities"]["talv:processID"]
    run.browser_pids.append(pid)
    return f"/session/{value['sessionId']}", pid, session_profile(
        run.path("launch.json"))


def script(port, base, text, limit=SCRIPT_TIMEOUT_S + MARGIN_S):
    return call_within(port, "POST", base + "/execute/sync",
                       {"script": text, "args": []}, limit)


def quit_and_check_gone(port, base, pid, profile):
    """Delete Session ends the session, its browser and its profile."""
    started = time.monotonic()
    status, value = call_within(port, "DELETE", base, None, QUIT_LIMIT_S)
    check_eq((status, value), (200, None), "Delete Session reply")
    left = QUIT_LIMIT_S - (time.monotonic() - started)
    wait_until(lambda: process_gone(pid), f"browser {pid} ended",
               max(0.1, left))
    check(not os.path.exists(profile), f"profile {profile} removed")
    status, value = call_within(port, "GET", base + "/title", None,
                                MARGIN_S)
    check_eq((status, error_of(value)), (404, "invalid session id"),
             "a command after the quit")


def check_answered_in_time(port, base):
    """A window command on the page known to be hung ends with the time-out
    of the wait for the page to settle, within the short wait such a page
    gets plus the margin."""
    status, value = call_within(port, "GET", base + "/title", None,
                                SILENT_PAGE_WAIT_S + MARGIN_S)
    check_eq((status, error_of(value)), (500, "timeout"),
             f"Get Title on the hung page ({value!r})")


def scenario_script_loops(port, base):
    """The script of the command itself never returns."""
    status, value = script(port, base, "while (true) {}",
                           SCRIPT_TIMEOUT_S + FAILED_COMMAND_CHECK_S + MARGIN_S)
    check_eq((status, error_of(value)), (500, "script timeout"),
             f"looping script ({value!r})")
    check_answered_in_time(port, base)
    # The next script command is answered too, by the same time-out.
    status, value = script(port, base, "return 1",
                           SILENT_PAGE_WAIT_S + MARGIN_S)
    check_eq((status, error_of(value)), (500, "timeout"),
             f"script after the loop ({value!r})")


def scenario_page_loops(port, base):
    """The page's own script starts looping once a command has returned."""
    status, value = script(port, base,
                           "setTimeout(() => { while (true) {} }, 0); return 7")
    # The loop may begin while the command still waits for the page to
    # settle: that wait then ends at the page-load time-out.
    check((status, value) == (200, 7) or error_of(value) == "timeout",
          f"script that starts the loop: {status} {value!r}")
    # A script on the looping page ends at the time-out of the wait that
    # finds the page silent: the page-load one before it runs, or its own.
    # The page's timer may fire only after a command or two more have run
    # (the browser takes up what has arrived first): until then a script
    # still runs, and is sent again.
    for attempt in range(LOOP_START_ATTEMPTS):
        status, value = script(port, base, "return document.title",
                               PAGE_LOAD_TIMEOUT_S + SCRIPT_TIMEOUT_S + MARGIN_S)
        if status != 200:
            break
    check(error_of(value) in ("script timeout", "timeout"),
          f"script on the looping page: {status} {value!r}")
    check_answered_in_time(port, base)


# Delays, in milliseconds, after which the page opens a dialog once a
# script command has returned: the dialog opens at different points of the
# commands sent right after.
RACE_DELAYS_MS = (0, 1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 96)


def scenario_dialog_race(port, base):
    """A window command and a script command sent as a dialog opens, and a
    command in flight when one opens: each is answered within its time-out,
    with "unexpected alert open" or its result."""
    limit = PAGE_LOAD_TIMEOUT_S + SCRIPT_TIMEOUT_S + MARGIN_S
    for delay in RACE_DELAYS_MS:
        status, value = script(
            port, base, f"setTimeout(() => alert('raced'), {delay}); return 3")
        # The dialog may open before this command's reply is made: the
        # command then has done its work without its result.
        check(status == 200 and value in (3, None) or
              error_of(value) == "unexpected alert open",
              f"script that opens a dialog: {status} {value!r}")
        # Sent at once, one after the other, on their own connections: the
        # session runs them in order, the dialog opening around them.
        title = send(port, "GET", base + "/title")
        run = send(port, "POST", base + "/execute/sync",
                   {"script": "return 4", "args": []})
        for sock, what in ((title, "Get Title"), (run, "Execute Script")):
            status, value = reply_of(
                sock, f"{what} racing a dialog opened after {delay} ms", limit)
            check(status == 200 or error_of(value) == "unexpected alert open",
                  f"{what} racing a dialog: {status} {value!r}")
        # The dialog is answered by the session's policy (dismissed) by
        # whichever command finds it; a round leaves none open.
        status, value = call_within(port, "GET", base + "/alert/text", None,
                                    limit)
        if status == 200:
            check_eq(call_within(port, "POST", base + "/alert/dismiss", {},
                                 limit)[0], 200, "dismissing the dialog")
    # A dialog opened by the command itself is reported to that command.
    status, value = script(port, base, "alert('in flight'); return 5")
    check(status == 200 or error_of(value) == "unexpected alert open",
          f"script whose dialog opens in flight: {status} {value!r}")


# The default page-load time-out: a command on a page not yet known to be
# silent waits that long for its pending navigations.
DEFAULT_PAGE_LOAD_TIMEOUT_S = 300
# A page that starts its endless loop half a second after it has loaded.
LATE_LOOP_PAGE = ("data:text/html,<title>L</title><script>"
                  "setTimeout(function(){while(true){}},500)</script>")


def cpu_seconds(pid):
    """The processor time process `pid` has used so far, in seconds."""
    fields = stat_fields(pid)
    check(fields is not None, f"process {pid} runs")
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def scenario_delete_during_wait(port, base, server, pid, profile):
    """Delete Session sent while a command waits on a page that has begun
    to loop after it loaded (the command waits for the default page-load
    time-out): after the quit's grace for the running command the browser
    is ended, the command fails with an error, and Delete Session is
    answered once the browser is reaped and its profile removed."""
    status, value = call_within(port, "POST", base + "/url",
                                {"url": LATE_LOOP_PAGE}, DEADLINE)
    check_eq(status, 200, f"navigation to the page ({value!r})")
    before = cpu_seconds(pid)
    # An idle browser uses next to no processor time; the loop all it gets.
    wait_until(lambda: cpu_seconds(pid) - before >= 0.3, "the page loops")
    command = send(port, "POST", base + "/execute/sync",
                   {"script": "return 1", "args": []})
    # The session's thread has taken the command up.
    wait_until(lambda: "COMMAND ExecuteScript" in "".join(
        server.stderr_chunks), "the script command runs")
    started = time.monotonic()
    status, value = call_within(port, "DELETE", base, None,
                                QUIT_BEHIND_STUCK_LIMIT_S)
    check_eq((status, value), (200, None), "Delete Session reply")
    # Answered after the reap and the removal, not merely soon after.
    check(process_gone(pid), f"browser {pid} reaped by the reply")
    check(not os.path.exists(profile), f"profile {profile} removed by the reply")
    status, value = reply_of(command, "the command Delete Session cut short",
                             max(0.1, QUIT_BEHIND_STUCK_LIMIT_S -
                                 (time.monotonic() - started)))
    # Its browser is gone, and with it the session.
    check_eq((status, error_of(value)), (404, "invalid session id"),
             f"the cut-short command's reply ({value!r})")
    status, value = call_within(port, "GET", base + "/title", None,
                                MARGIN_S)
    check_eq((status, error_of(value)), (404, "invalid session id"),
             "a command after the quit")


# Each scenario with the page-load time-out of its session, and whether it
# ends the session itself (it is then given the server, the browser's pid
# and the profile).
SCENARIOS = {
    "script_loops": (scenario_script_loops, LONG_PAGE_LOAD_TIMEOUT_S, False),
    "page_loops": (scenario_page_loops, PAGE_LOAD_TIMEOUT_S, False),
    "dialog_race": (scenario_dialog_race, PAGE_LOAD_TIMEOUT_S, False),
    "delete_during_wait": (scenario_delete_during_wait,
                           DEFAULT_PAGE_LOAD_TIMEOUT_S, True),
}


def main():
    exe, standin, scenario, mode = sys.argv[1:5]
    try:
        check(scenario in SCENARIOS, f"scenario {scenario!r}")
        check(mode in ("pipe", "port"), f"mode {mode!r}")
        body, page_load_s, ends_session = SCENARIOS[scenario]
        # The COMMAND lines show when a command has been taken up.
        args = ["--log-level=INFO"] if ends_session else []
        with Run() as run, Server(exe, args) as server:
            port = server.wait_started()
            try:
                base, pid, profile = new_session(port, run, standin, mode,
                                                 page_load_s)
                if ends_session:
                    body(port, base, server, pid, profile)
                else:
                    body(port, base)
                    quit_and_check_gone(port, base, pid, profile)
            finally:
                # A browser left running holds the server's output pipes,
                # which the server's clean-up would wait on.
                run.kill_browsers()
    except Failure as failure:
        print(f"FAILED {scenario} {mode}: {failure}", file=sys.stderr)
        return 1
    print(f"PASSED {scenario} {mode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
