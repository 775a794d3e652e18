#!/usr/bin/env python3
"""End-to-end checks of how sessions end when their client is not there to
see it, through the ziveziverovu executable with the stand-in browser.

Usage: session_end_e2e.py <path to ziveziverovu> <path to stand-in vellum> <scenario>

  abandoned_new_session  a client closes its connection while POST /session
                         is still starting the browser: the session is quit,
                         its browser ends and its profile goes.
  shutdown_in_flight     "shutdown" (and SIGTERM) while a command waits for
                         a 30 s script: the server ends within the 10 s
                         bound and the command's client gets an error reply;
                         the browser is ended for it, or, for a session that
                         leaves its browser running, the server ends without
                         waiting for the session.

The server is always killed and reaped, the run's directory removed, and
every wait has a deadline.
"""

import json
import os
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (Failure, Reader, Server, check, check_eq,  # noqa: E402
                        connect, http, request_bytes)
from session_e2e import (Run, ok, process_gone, read_launch_log,  # noqa: E402
                         vellum_options, wait_until)


def new_session_body(options):
    return json.dumps({"capabilities": {"alwaysMatch": {
        "talv:vellumOptions": options}}}).encode()


def standin_pids(marker):
    """The processes whose command line holds `marker`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                if marker.encode() in cmdline.read():
                    pids.append(int(entry))
        except OSError:
            pass
    return [pid for pid in pids if not process_gone(pid)]


def scenario_abandoned_new_session(exe, standin):
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        launch_log = run.path("abandoned.json")
        # The browser starts at once; the session is still being set up
        # 1.5 s later, long after the client has gone.
        options = vellum_options(standin, launch_log,
                                 ["--standin-delay=Target.setAutoAttach=1500"])
        client = connect(port)
        client.sendall(request_bytes("POST", "/session", port,
                                     {"Content-Type": "application/json"},
                                     new_session_body(options)))
        wait_until(lambda: os.path.exists(launch_log), "the browser started")
        pids = []
        def browser_found():
            pids[:] = standin_pids(launch_log)
            return bool(pids)
        wait_until(browser_found, "the browser process found")
        run.browser_pids.extend(pids)
        argv = read_launch_log(launch_log)["argv"]
        profile = [a.split("=", 1)[1] for a in argv
                   if a.startswith("--user-data-dir=")][0]
        check(os.path.isdir(profile), f"profile {profile} made")
        client.close()

        # Nothing of the session is left soon after its set-up ends (the
        # browser's two delayed steps take 3 s of it); the bound is loose
        # because a loaded machine slows the browser's start and exit, and
        # a session nobody quits would keep its browser until the server
        # ends.
        end = time.monotonic() + 20
        wait_until(lambda: all(process_gone(pid) for pid in pids),
                   f"browser {pids} ended", timeout=end - time.monotonic())
        wait_until(lambda: not os.path.exists(profile),
                   f"profile {profile} removed", timeout=end - time.monotonic())
        wait_until(lambda: not os.listdir(run.server_tmp),
                   "server temporary files removed",
                   timeout=end - time.monotonic())
        check_eq(ok(port, "GET", "/sessions"), [], "sessions left")

        # A client that stays gets its session as before.
        value = ok(port, "POST", "/session", {"capabilities": {"alwaysMatch": {
            "talv:vellumOptions": vellum_options(standin,
                                                 run.path("kept.json"))}}})
        pid = value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        check(not process_gone(pid), "the kept session's browser runs")
        check_eq(ok(port, "DELETE", f"/session/{value['sessionId']}"), None,
                 "delete the kept session")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")


def scenario_shutdown_in_flight(exe, standin):
    # A script that never calls back, under the default 30 s script timeout.
    marker = "never_calls_back_e2e"
    script = f"/* {marker} */ return;"
    for trigger, detach in (("shutdown", False), ("SIGTERM", False),
                            ("shutdown", True)):
        with Run() as run, Server(exe) as server:
            port = server.wait_started()
            command_log = run.path("commands.log")
            options = vellum_options(standin, run.path("launch.json"),
                                     [f"--standin-command-log={command_log}"])
            if detach:
                options["detach"] = True
                trigger = "shutdown, detached"
            value = ok(port, "POST", "/session", {"capabilities": {
                "alwaysMatch": {"talv:vellumOptions": options}}})
            session = value["sessionId"]
            pid = value["capabilities"]["talv:processID"]
            run.browser_pids.append(pid)
            check_eq(ok(port, "GET", f"/session/{session}/timeouts")["script"],
                     30000, f"{trigger}: script timeout")

            in_flight = connect(port)
            in_flight.sendall(request_bytes(
                "POST", f"/session/{session}/execute/async", port,
                {"Content-Type": "application/json"},
                json.dumps({"script": script, "args": []}).encode()))
            replies = []
            reader = threading.Thread(
                target=lambda: replies.append(Reader(in_flight).read_response()),
                daemon=True)
            reader.start()
            def script_running():
                try:
                    with open(command_log) as log:
                        return marker in log.read()
                except OSError:
                    return False
            wait_until(script_running, f"{trigger}: the script runs")

            started = time.monotonic()
            if trigger.startswith("shutdown"):
                check_eq(http(port, "GET", "/shutdown").status, 200,
                         "shutdown reply")
                check_eq(server.wait_exit(timeout=11), 0, "exit code")
            else:
                server.proc.send_signal(signal.SIGTERM)
                check_eq(server.wait_exit(timeout=11), -signal.SIGTERM,
                         "exit status")
            elapsed = time.monotonic() - started
            check(elapsed < 11, f"{trigger}: ended after {elapsed:.1f} s")

            reader.join(timeout=5)
            in_flight.close()
            check(replies and replies[0] is not None,
                  f"{trigger}: no reply to the running command")
            reply = replies[0]
            check(reply.status >= 400, f"{trigger}: reply status {reply.status}")
            error = reply.json()["value"]
            check(isinstance(error.get("error"), str) and error.get("message"),
                  f"{trigger}: W3C error in {reply.body!r}")
            if detach:
                # Its thread was still in the command at the bound: the
                # server answered for it, ended without it, and left its
                # browser alone.
                check("the server shut down before the command finished"
                      in error["message"], f"{trigger}: message {error!r}")
                check("did not end within the shutdown's bound"
                      in server.stderr(), f"{trigger}: log {server.stderr()!r}")
                continue
            # The session ended with the server: its browser and profile too.
            wait_until(lambda: process_gone(pid), f"{trigger}: browser ended")
            wait_until(lambda: not os.listdir(run.server_tmp),
                       f"{trigger}: temporary files removed")


SCENARIOS = {
    "abandoned_new_session": scenario_abandoned_new_session,
    "shutdown_in_flight": scenario_shutdown_in_flight,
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
