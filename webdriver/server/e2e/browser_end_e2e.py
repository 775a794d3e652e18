#!/usr/bin/env python3
"""End-to-end checks that the server ends the browsers it started even when
they do not cooperate, through the ziveziverovu executable with the
stand-in browser.

Usage: browser_end_e2e.py <path to ziveziverovu> <path to stand-in vellum> <scenario> <pipe|port>

  looping_page  a page runs `while (true) {}`, with a script command waiting
                on it or with the session idle and set to quit gracefully:
                the browser takes SIGTERM and Browser.close but never gets
                to act on them. "shutdown" and SIGTERM to the server each
                end the server within the shutdown's 10 s bound, and by then
                the browser is ended and reaped and its profile is gone.
  second_signal a script command waits on such a page, SIGTERM starts the
                orderly end and a second SIGTERM ends the server at once:
                by then the browser is ended and its profile gone.
  wrapper       the `binary` is a shell script that starts a helper keeping
                the descriptors it inherits and then the real browser as
                its child. Delete Session and "shutdown" each end the
                wrapper, the browser behind it and the helper, and remove
                the profile, also when the session quits its browser
                gracefully.

This process makes itself the subreaper of the servers it starts, so that a
browser its server did not end or reap stays visible (running, or as a
zombie) until this process reaps it. Every wait is on a condition, a pid or
the server's exit, each with a deadline.
"""

import http.server as http_server
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (DEADLINE, Failure, Reader, Server, check, check_eq,  # noqa: E402
                        connect, http, request_bytes)
from session_e2e import (Run, ok, session_profile, vellum_options,  # noqa: E402
                         wait_until)
from quit_e2e import (ProcessRef, become_subreaper, processes_with,  # noqa: E402
                      reap_orphans, stat_fields, wait_pid_exit)

# The shutdown waits at most 10 s for its sessions; the process then ends.
SHUTDOWN_BOUND = 10
# A mark the stand-in's command log shows once the script has reached it.
LOOP_MARK = "endless_loop_e2e"
LOOP = f"/* {LOOP_MARK} */ while (true) {{}}"
# How long a process the server signalled may take to end.
OTHERS_DEADLINE = 10


def new_session(port, standin, run, mode, binary=None, extra_args=(),
                graceful=False):
    """A session whose browser is connected the given way; returns the
    session id, the server's browser process and the launch log."""
    launch_log = run.path("launch.json")
    options = vellum_options(standin, launch_log, extra_args)
    if binary:
        options["binary"] = binary
    if graceful:
        options["quitGracefully"] = True
    if mode == "port":
        options["args"].remove("--remote-debugging-pipe")
    value = ok(port, "POST", "/session", {"capabilities": {
        "alwaysMatch": {"talv:vellumOptions": options}}})
    browser = ProcessRef(value["capabilities"]["talv:processID"])
    run.browser_pids.append(browser.pid)
    return value["sessionId"], browser, launch_log


def left_on_machine(run, server_children, others):
    """What the run's browsers left, as texts. `server_children` are the
    processes the server started itself: it must have reaped them by now.
    `others` (the browser behind a wrapper) were signalled but are not the
    server's to reap: each must end within the deadline, and a zombie
    counts as ended."""
    left = []
    for ref in server_children:
        state = ref.state()
        if state is not None:
            left.append(f"browser {ref.pid} (state {state})")
    for pid in others:
        if not wait_pid_exit(pid, timeout=OTHERS_DEADLINE):
            left.append(f"process {pid} behind the wrapper still runs")
    files = sorted(os.listdir(run.server_tmp))
    if files:
        left.append(f"temporary files {files}")
    return left


def clean_up(run, launch_log):
    """Kills and reaps whatever a failed round left, so that its pipes do
    not hold the server's output open."""
    run.browser_pids.extend(processes_with(launch_log))
    run.kill_browsers()
    for pid in run.browser_pids:
        wait_pid_exit(pid)
    reap_orphans()


def send_script(port, session, script):
    """Sends a script command without waiting for its reply; returns the
    socket, the thread that reads the reply and a list that gets it (None
    when the connection ends without one)."""
    sock = connect(port)
    sock.sendall(request_bytes(
        "POST", f"/session/{session}/execute/sync", port,
        {"Content-Type": "application/json"},
        json.dumps({"script": script, "args": []}).encode()))
    replies = []

    def read():
        try:
            replies.append(Reader(sock).read_response())
        except (OSError, Failure):
            replies.append(None)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    return sock, reader, replies


def cpu_seconds(pid):
    """The processor time process `pid` has used so far, in seconds."""
    fields = stat_fields(pid)
    check(fields is not None, f"process {pid} runs")
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def loop_gate(release):
    """A loopback HTTP server that answers each request once `release` is
    set (or its deadline has passed), in a thread of its own."""
    class Handler(http_server.BaseHTTPRequestHandler):
        def do_GET(self):
            release.wait(timeout=DEADLINE)
            self.send_response(200)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http_server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def looping_round(exe, standin, mode, trigger, in_flight):
    """One round. With `in_flight` a script command waits on the looping
    page when the server is asked to end; without, the session is idle and
    quits gracefully (Browser.close first, which the page never lets the
    browser act on)."""
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        command_log = run.path("commands.log")
        session, browser, launch_log = new_session(
            port, standin, run, mode,
            extra_args=[f"--standin-command-log={command_log}"],
            graceful=not in_flight)
        try:
            profile = session_profile(launch_log)
            check(os.path.isdir(profile), f"profile {profile} made")
            what = f"{mode} {trigger} {'in flight' if in_flight else 'idle'}"
            if in_flight:
                # The script waits on the page under the default 30 s
                # script time-out, longer than the shutdown's bound.
                sock, reader, replies = send_script(port, session, LOOP)

                def looping():
                    try:
                        with open(command_log) as log:
                            return LOOP_MARK in log.read()
                    except OSError:
                        return False
            else:
                # The page starts the loop once this process answers its
                # request, which it does after the script's reply.
                release = threading.Event()
                gate = loop_gate(release)
                gate_url = f"http://127.0.0.1:{gate.server_address[1]}/go"
                check_eq(ok(port, "POST", f"/session/{session}/execute/sync", {
                    "script": f"fetch('{gate_url}').finally(() => {{ {LOOP} }});"
                              " return 1",
                    "args": []}), 1, f"{what}: script that starts the loop")
                before = cpu_seconds(browser.pid)
                release.set()

                # An idle browser uses next to no processor time; the loop
                # uses all it gets.
                def looping():
                    return cpu_seconds(browser.pid) - before >= 0.3
            wait_until(looping, f"{what}: the page runs the loop")
            if trigger == "shutdown":
                shutdown = threading.Thread(
                    target=lambda: http(port, "GET", "/shutdown"), daemon=True)
                shutdown.start()
                expected_exit = 0
            else:
                server.proc.send_signal(signal.SIGTERM)
                expected_exit = -signal.SIGTERM
            check_eq(server.wait_exit(timeout=SHUTDOWN_BOUND + 1),
                     expected_exit, f"{what}: server exit")
            if in_flight:
                reader.join(timeout=5)
                sock.close()
                check(replies and replies[0] is not None and
                      replies[0].status >= 400,
                      f"{what}: no error reply to the script")
            left = left_on_machine(run, [browser], [])
            return [f"{what}: " + ", ".join(left)] if left else []
        finally:
            clean_up(run, launch_log)


# How long the server may take to end once a second signal came.
END_AT_ONCE_BOUND = 5


def second_signal_round(exe, standin, mode):
    """A script command waits on a looping page; SIGTERM starts the orderly
    end and a second SIGTERM while it waits ends the server at once, by
    that signal, with the browser ended and its profile gone."""
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        command_log = run.path("commands.log")
        session, browser, launch_log = new_session(
            port, standin, run, mode,
            extra_args=[f"--standin-command-log={command_log}"])
        try:
            profile = session_profile(launch_log)
            check(os.path.isdir(profile), f"profile {profile} made")
            sock, reader, replies = send_script(port, session, LOOP)

            def looping():
                try:
                    with open(command_log) as log:
                        return LOOP_MARK in log.read()
                except OSError:
                    return False
            wait_until(looping, f"{mode}: the page runs the loop")
            server.proc.send_signal(signal.SIGTERM)
            wait_until(lambda: "Received SIGTERM" in "".join(
                server.stderr_chunks), f"{mode}: the first SIGTERM taken")
            server.proc.send_signal(signal.SIGTERM)
            check_eq(server.wait_exit(timeout=END_AT_ONCE_BOUND),
                     -signal.SIGTERM, f"{mode}: server exit")
            sock.close()
            # The browser was ended before the server: handed to this
            # process, it is a zombie by now, or soon (SIGKILL).
            left = []
            if not wait_pid_exit(browser.pid, timeout=END_AT_ONCE_BOUND):
                left.append(f"browser {browser.pid} still runs")
            reap_orphans()
            running = processes_with(launch_log)
            if running:
                left.append(f"browser processes {running}")
            files = sorted(os.listdir(run.server_tmp))
            if files:
                left.append(f"temporary files {files}")
            return [f"{mode} second SIGTERM: " + ", ".join(left)] if left \
                else []
        finally:
            clean_up(run, launch_log)


def write_wrapper(run, standin):
    """A browser binary that is a shell script: it starts a helper that
    keeps the descriptors it inherits (as a crash reporter or a log tee
    would) and then the real browser as its child (no exec). Returns the
    script's path and the file that gets the helper's pid."""
    path = run.path("vellum-wrapper")
    helper_pid = run.path("helper.pid")
    with open(path, "w") as wrapper:
        wrapper.write("#!/bin/sh\n"
                      "sleep 600 &\n"
                      f"echo $! > '{helper_pid}'\n"
                      f"'{standin}' \"$@\"\n")
    os.chmod(path, 0o755)
    return path, helper_pid


def wrapper_round(exe, standin, mode, end):
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        binary, helper_pid = write_wrapper(run, standin)
        session, wrapper, launch_log = new_session(
            port, standin, run, mode, binary=binary,
            graceful=end == "graceful delete")
        try:
            session_profile(launch_log)
            # The helper was started before the browser, which is up.
            with open(helper_pid) as pid_file:
                helper = int(pid_file.read())
            run.browser_pids.append(helper)
            real = [pid for pid in processes_with(launch_log)
                    if pid != wrapper.pid]
            check(real, f"{mode} {end}: the browser behind the wrapper runs")
            real.append(helper)
            if end in ("delete", "graceful delete"):
                check_eq(ok(port, "DELETE", f"/session/{session}"), None,
                         f"{mode} delete reply")
                # The reply came once the wrapper was reaped and the
                # profile gone.
                left = left_on_machine(run, [wrapper], real)
                check_eq(ok(port, "GET", "/sessions"), [], "sessions left")
                check_eq(http(port, "GET", "/shutdown").status, 200,
                         "shutdown")
                check_eq(server.wait_exit(), 0, "server exit")
                return left
            check_eq(http(port, "GET", "/shutdown").status, 200,
                     f"{mode} shutdown reply")
            check_eq(server.wait_exit(), 0, f"{mode} server exit")
            return left_on_machine(run, [wrapper], real)
        finally:
            clean_up(run, launch_log)


def scenario_looping_page(exe, standin, mode):
    found = []
    for trigger, in_flight in (("shutdown", True), ("SIGTERM", True),
                               ("shutdown", False), ("SIGTERM", False)):
        found += looping_round(exe, standin, mode, trigger, in_flight)
    return found


def scenario_wrapper(exe, standin, mode):
    found = []
    # A graceful quit closes the browser through its protocol first: the
    # wrapper then ends on its own, and its helper must still go.
    for end in ("delete", "graceful delete", "shutdown"):
        left = wrapper_round(exe, standin, mode, end)
        if left:
            found.append(f"{end}: " + ", ".join(left))
    return found


SCENARIOS = {
    "looping_page": scenario_looping_page,
    "wrapper": scenario_wrapper,
    "second_signal": second_signal_round,
}


def main():
    exe, standin, name, mode = sys.argv[1:5]
    try:
        check(mode in ("pipe", "port"), f"mode {mode!r}")
        become_subreaper()
        found = SCENARIOS[name](exe, standin, mode)
        check(not found, f"left behind in {mode} mode:\n  " +
              "\n  ".join(found))
    except Failure as failure:
        print(f"FAILED {name} {mode}: {failure}", file=sys.stderr)
        return 1
    print(f"PASSED {name} {mode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
