#!/usr/bin/env python3
"""End-to-end checks that a session's end leaves nothing behind once its
reply is in, through the ziveziverovu executable with the stand-in browser.

Usage: quit_e2e.py <path to ziveziverovu> <path to stand-in vellum> <pipe|port>

Every round starts a server, makes a session whose browser is connected
through the given way (the remote-debugging pipe or a port), ends the
session, and kills the server with SIGKILL the moment that reply has been
read. Whatever the server meant to do after its reply it never gets to, so
what is on the machine then stays: the round checks that the browser's
profile, the session's uploads and every browser process are gone.

The rounds end the session by its quit (plain, with extra tabs, with an
alert open, or both), by closing its last window, by a command that finds
the browser dead, and by the server's shutdown.

This process makes itself the subreaper of the servers it starts: a browser
its server did not reap is handed to this process when the server dies and
stays visible (running or as a zombie) until this process reaps it, so the
check does not depend on how fast anything else is. Waits are on process
exit by pid (a pidfd) or on a condition, each with a deadline.
"""

import base64
import ctypes
import io
import os
import select
import signal
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import DEADLINE, Failure, Server, check, check_eq, http  # noqa: E402
from session_e2e import (Run, call, ok, session_profile,  # noqa: E402
                         vellum_options, wait_until)

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise Failure(f"prctl(PR_SET_CHILD_SUBREAPER): "
                      f"{os.strerror(ctypes.get_errno())}")


def reap_orphans():
    """Reaps the processes handed to this process, all of them ended."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def wait_pid_exit(pid, timeout=DEADLINE):
    """Waits until process `pid` has ended (a zombie counts as ended);
    False when it still runs at the deadline."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        poller = select.poll()
        poller.register(fd, select.POLLIN)
        return bool(poller.poll(timeout * 1000))
    finally:
        os.close(fd)


def stat_fields(pid):
    """The fields of /proc/<pid>/stat after the command name (the first is
    the state), or None when there is no such process."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


class ProcessRef:
    """A process known by its id and start time, so that a later process
    with the same id is not taken for it."""

    def __init__(self, pid):
        fields = stat_fields(pid)
        check(fields is not None, f"process {pid} runs")
        self.pid = pid
        self.start = fields[19]

    def state(self):
        """The process's state letter ("Z" for a zombie), or None once it
        has been reaped."""
        fields = stat_fields(self.pid)
        if fields is None or fields[19] != self.start or fields[0] == "X":
            return None
        return fields[0]


def processes_with(marker):
    """The running processes whose command line holds `marker`."""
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
    return pids


def fill_profile(profile):
    """Gives the profile the bulk a used one has (a browser keeps caches
    and databases there): a removal left until after the reply is then
    still under way when the server is killed, rather than done by luck."""
    for d in range(20):
        folder = os.path.join(profile, "Default", "Cache", f"{d:02x}")
        os.makedirs(folder)
        for f in range(20):
            with open(os.path.join(folder, f"entry{f}"), "wb") as entry:
                entry.write(b"\0" * 4096)


def upload_one_file(port, base, server_tmp):
    """Uploads a file, which the server unpacks into a directory of the
    session's under its temporary directory."""
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("upload.txt", "uploaded")
    path = ok(port, "POST", base + "/file",
              {"file": base64.b64encode(archive.getvalue()).decode()})
    check(path.startswith(server_tmp + os.sep) and os.path.isfile(path),
          f"uploaded file {path!r} under {server_tmp}")


def open_alert(port, base):
    check_eq(ok(port, "POST", base + "/execute/sync", {
        "script": "setTimeout(() => alert('left open'), 0); return 1",
        "args": []}), 1, "script that opens an alert")
    wait_until(lambda: call(port, "GET", base + "/alert/text")[0] == 200,
               "the alert open")


def open_tab(port, base, count):
    ok(port, "POST", base + "/window/new", {"type": "tab"})
    wait_until(lambda: len(ok(port, "GET", base + "/window/handles")) == count,
               f"{count} tabs")


def prepare(port, base, variant):
    """Leaves the session in the state the round ends it in."""
    if variant in ("tab", "tabs_alert"):
        open_tab(port, base, 2)
    if variant == "tabs_alert":
        open_tab(port, base, 3)
    if variant in ("alert", "tabs_alert"):
        open_alert(port, base)


def end_session(port, base, variant, browser):
    """Ends the session the round's way; returns what the reply is expected
    to be and the reply, as ((status, value), (status, value))."""
    if variant == "shutdown":
        reply = http(port, "GET", "/shutdown")
        return (200, None), (reply.status, reply.json().get("value"))
    if variant == "last_window":
        return (200, []), call(port, "DELETE", base + "/window")
    if variant == "browser_died":
        os.kill(browser.pid, signal.SIGKILL)
        check(wait_pid_exit(browser.pid), f"browser {browser.pid} ended")
        status, value = call(port, "GET", base + "/title")
        return ((404, "invalid session id"),
                (status, value.get("error") if isinstance(value, dict)
                 else value))
    return (200, None), call(port, "DELETE", base)


def kill_server(server):
    server.proc.kill()
    check(wait_pid_exit(server.proc.pid), "the killed server ended")
    server.wait_exit()


def leftovers(run, profile, browser, marker):
    """What the ended session left on the machine, as texts."""
    left = []
    if os.path.exists(profile):
        left.append(f"profile {profile}")
    state = browser.state()
    if state is not None:
        left.append(f"browser {browser.pid} (state {state})")
    others = [pid for pid in processes_with(marker) if pid != browser.pid]
    if others:
        left.append(f"browser processes {others}")
    files = sorted(set(os.listdir(run.server_tmp)) -
                   {os.path.basename(profile)})
    if files:
        left.append(f"temporary files {files}")
    return left


def quit_round(exe, standin, mode, variant):
    """One round; returns what it left behind, as texts."""
    with Run() as run, Server(exe) as server:
        port = server.wait_started()
        launch_log = run.path("launch.json")
        options = vellum_options(standin, launch_log)
        if mode == "port":
            options["args"].remove("--remote-debugging-pipe")
        value = ok(port, "POST", "/session", {"capabilities": {
            "alwaysMatch": {"talv:vellumOptions": options}}})
        session = value["sessionId"]
        browser = ProcessRef(value["capabilities"]["talv:processID"])
        run.browser_pids.append(browser.pid)
        try:
            profile = session_profile(launch_log)
            # A used profile holds caches: removing it takes a while, so a
            # removal left until after the reply is still under way when
            # the server dies.
            fill_profile(profile)
            base = f"/session/{session}"
            upload_one_file(port, base, run.server_tmp)
            prepare(port, base, variant)
            try:
                expected, reply = end_session(port, base, variant, browser)
            finally:
                kill_server(server)
            check_eq(reply, expected, f"{mode} {variant}: reply")
            return leftovers(run, profile, browser, launch_log)
        finally:
            # A browser left behind holds the server's output pipes, which
            # the server's clean-up would wait on.
            run.browser_pids.extend(processes_with(launch_log))
            run.kill_browsers()
            for pid in run.browser_pids:
                wait_pid_exit(pid)
            reap_orphans()


# Ten quits (with tabs, an alert, or both in some), then the other ends.
ROUNDS = (["plain", "tab", "alert", "tabs_alert"] * 3)[:10] + [
    "last_window", "browser_died", "shutdown"]


def main():
    exe, standin, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    try:
        check(mode in ("pipe", "port"), f"mode {mode!r}")
        become_subreaper()
        found = []
        for index, variant in enumerate(ROUNDS):
            left = quit_round(exe, standin, mode, variant)
            if left:
                found.append(f"round {index} ({variant}): " + ", ".join(left))
        check(not found, f"{len(found)} of {len(ROUNDS)} {mode} rounds left "
              "something after the reply:\n  " + "\n  ".join(found))
    except Failure as failure:
        print(f"FAILED {mode}: {failure}", file=sys.stderr)
        return 1
    print(f"PASSED {mode}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
