#!/usr/bin/env python3
"""The server's log file shows every session command and its response.

Usage: command_log_e2e.py <path to ziveziverovu> <path to stand-in vellum>

A copy of the executable in a directory of its own, run from another
working directory (as an installed server is), is started with --log-path
and one of --verbose, --log-level=ALL or no level switch at all. A session
whose browser is the stand-in, reached through pipes or through a debugging
port, then runs new session, GET /title, a legacy command that W3C mode
refuses, a FindElement that finds nothing, and DELETE. The log file must
hold the COMMAND line (with the parameters as JSON) and the RESPONSE line
(with the result as JSON, nothing for no result, or "ERROR" and the
message the client got) of each, in order, at level INFO. Runs whose
levels leave INFO out, by the server's level or by the session's "driver"
log level, must hold none.

A last session, at --verbose, is handed ten secrets of the kinds a test
suite gives the server (a capability value under a credential name, a
password among the browser's arguments, an environment value, a script
argument, proxy credentials with and without a scheme, a SOCKS password, a
cookie value, URL credentials and typed text), on a page of Python's HTTP
server: none may appear in the log or on stderr, while the names around
them stay. With --replayable the script argument is logged whole and the
other nine still stay out.

A session recorded with --replayable --verbose is then played back from its
log with --dizirire-replay: texts with "<" (which the log shows plainly) and
with a backslash before "u003C" come back to the client as recorded.
"""

import itertools
import json
import os
import re
import secrets
import shutil
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import Failure, Server, check, check_eq, http  # noqa: E402
from session_e2e import (Run, SESSION_ID_RE, call, ok,  # noqa: E402
                         process_gone, vellum_options, wait_until)

_log_numbers = itertools.count()

# The start of every server log line without "readable-timestamp".
ENTRY_RE = re.compile(r"^\[\d+\.\d{3}\]\[(ALL|DEBUG|INFO|WARNING|SEVERE)\]: ")


def log_entries(text):
    """The log as (level, message) pairs; a message that spans lines (the
    pretty-printed JSON of a COMMAND line) keeps its line breaks."""
    entries = []
    for line in text.split("\n"):
        match = ENTRY_RE.match(line)
        if match:
            entries.append([match.group(1), line[match.end():]])
        elif entries:
            entries[-1][1] += "\n" + line
        elif line:
            raise Failure(f"log starts with a stray line {line!r}")
    return [(level, message.rstrip("\n")) for level, message in entries]


def command_lines(entries, session):
    """The COMMAND and RESPONSE entries of `session`, as (level, kind,
    command name, text after the name)."""
    line_re = re.compile(r"^\[" + session + r"\] (COMMAND|RESPONSE) (\w+)"
                         r"(?: ((?s:.*)))?$")
    found = []
    for level, message in entries:
        match = line_re.match(message)
        if match:
            found.append((level, match.group(1), match.group(2),
                          match.group(3)))
    return found


def run_session(exe_copy, standin, run, args, mode, logging_prefs=None,
                fetch_driver_log=False):
    """One server run; returns (session id, the request body of the new
    session, the replies {"title", "errors": the messages of the two failed
    commands, "driver log": with `fetch_driver_log` the session's "driver"
    log as (level, message) pairs, fetched before the quit}, the log's
    entries)."""
    log_path = run.path(f"server-{next(_log_numbers)}.log")
    options = vellum_options(standin, run.path(f"launch-{mode}.json"))
    if mode == "port":
        options["args"].remove("--remote-debugging-pipe")
    caps = {"talv:vellumOptions": options}
    if logging_prefs:
        caps["talv:loggingPrefs"] = logging_prefs
    body = {"capabilities": {"alwaysMatch": caps}}
    with Server(exe_copy, [f"--log-path={log_path}"] + args) as server:
        port = server.wait_started()
        value = ok(port, "POST", "/session", body)
        session = value.get("sessionId", "")
        check(SESSION_ID_RE.match(session), f"session id {session!r}")
        pid = value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        title = ok(port, "GET", f"/session/{session}/title")
        errors = [call(port, "GET", f"/session/{session}/window_handle"),
                  call(port, "POST", f"/session/{session}/element",
                       {"using": "css selector", "value": "#nowhere"})]
        for status, value in errors:
            check(status >= 400 and isinstance(value, dict)
                  and value.get("message"), f"an error reply: {value!r}")
        driver_log = None
        if fetch_driver_log:
            driver_log = [
                (entry["level"], entry["message"].rstrip("\n")) for entry in
                ok(port, "POST", f"/session/{session}/log", {"type": "driver"})]
        check_eq(ok(port, "DELETE", f"/session/{session}"), None, "delete")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")
    with open(log_path, encoding="utf-8") as log:
        replies = {"title": title,
                   "errors": [value["message"] for _, value in errors],
                   "driver log": driver_log}
        return session, body, replies, log_entries(log.read())


def check_all_lines(what, session, body, replies, entries):
    lines = command_lines(entries, session)
    kinds = [(kind, name) for _, kind, name, _ in lines]
    check_eq(kinds, [("COMMAND", "InitSession"), ("RESPONSE", "InitSession"),
                     ("COMMAND", "GetTitle"), ("RESPONSE", "GetTitle"),
                     ("COMMAND", "GetWindow"), ("RESPONSE", "GetWindow"),
                     ("COMMAND", "FindElement"), ("RESPONSE", "FindElement"),
                     ("COMMAND", "Quit"), ("RESPONSE", "Quit")],
             f"{what}: command lines")
    for level, kind, name, text in lines:
        check_eq(level, "INFO", f"{what}: level of {kind} {name}")
        if kind == "COMMAND" or name in ("InitSession", "GetTitle"):
            check(text is not None and text.endswith(("}", "\"")),
                  f"{what}: {kind} {name} text {text!r}")
    init_params = json.loads(lines[0][3])
    check_eq(init_params, body, f"{what}: InitSession parameters")
    # Pretty-printed, as the protocol lines are: one member a line.
    check(lines[0][3].startswith("{\n"), f"{what}: {lines[0][3]!r}")
    init_result = json.loads(lines[1][3])
    check_eq(init_result.get("sessionId"), session,
             f"{what}: session id in the InitSession response")
    check_eq(init_result["capabilities"].get("browserName"), "vellum",
             f"{what}: capabilities in the InitSession response")
    check_eq(json.loads(lines[2][3]), {}, f"{what}: GetTitle parameters")
    check_eq(json.loads(lines[3][3]), replies["title"],
             f"{what}: GetTitle response")
    # A legacy command refused in W3C mode, and a command the browser
    # fails: "ERROR" and the message the client got.
    window_error, find_error = replies["errors"]
    check(window_error.endswith("Cannot call non W3C standard command while "
                                "in W3C mode"),
          f"{what}: GetWindow reply {window_error!r}")
    check_eq(json.loads(lines[4][3]), {}, f"{what}: GetWindow parameters")
    check_eq(lines[5][3], "ERROR " + window_error, f"{what}: GetWindow response")
    check_eq(json.loads(lines[6][3]),
             {"using": "css selector", "value": "#nowhere"},
             f"{what}: FindElement parameters")
    check(find_error.startswith("no such element: ") and
          "(Session info: vellum=" in find_error,
          f"{what}: FindElement reply {find_error!r}")
    check_eq(lines[7][3], "ERROR " + find_error,
             f"{what}: FindElement response")
    check_eq(json.loads(lines[8][3]), {}, f"{what}: Quit parameters")
    check_eq(lines[9][3], None, f"{what}: Quit responds with no value")


class LoginPage(BaseHTTPRequestHandler):
    """A page with a password field, as a login form has."""

    def do_GET(self):
        body = (b"<!DOCTYPE html><title>Log in</title>"
                b"<input id=pw type=password>")
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


SECRET_KINDS = ["capability", "argument", "environment", "script",
                "httpproxy", "pacurl", "sockspassword", "cookie", "url",
                "typed"]


def run_secret_session(exe_copy, standin, run, page_port, replayable):
    """A session that is handed every planted secret; returns the secrets
    (each a text no log holds by chance), the log's text and the server's
    stderr."""
    planted = {kind: f"Pl4nt{kind}{secrets.token_hex(6)}"
               for kind in SECRET_KINDS}
    log_path = run.path(f"server-{next(_log_numbers)}.log")
    options = vellum_options(standin, run.path("launch-secrets.json"), [
        f"--password={planted['argument']}",
        f"--proxy-pac-url=http://runner:{planted['pacurl']}@127.0.0.1:9/p.pac",
    ])
    caps = {
        "talv:vellumOptions": options,
        # What a remote end in front of the server reads; W3C mode lets
        # extension capabilities through.
        "acme:options": {"user": "runner",
                         "accessKey": planted["capability"],
                         "env": {"STANDIN_FLAVOUR": planted["environment"]}},
        "proxy": {"proxyType": "manual",
                  "httpProxy": f"runner:{planted['httpproxy']}@127.0.0.1:9",
                  "socksProxy": "127.0.0.1:9", "socksVersion": 5,
                  "socksUsername": "runner",
                  "socksPassword": planted["sockspassword"],
                  "noProxy": ["127.0.0.1", "localhost"]},
    }
    args = ["--verbose", f"--log-path={log_path}"]
    if replayable:
        args.append("--replayable")
    with Server(exe_copy, args) as server:
        port = server.wait_started()
        value = ok(port, "POST", "/session",
                   {"capabilities": {"alwaysMatch": caps}})
        session = value["sessionId"]
        pid = value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        base = f"/session/{session}"
        ok(port, "POST", base + "/url", {
            "url": f"http://runner:{planted['url']}@127.0.0.1:{page_port}/"})
        check_eq(ok(port, "GET", base + "/title"), "Log in", "page title")
        ok(port, "POST", base + "/cookie",
           {"cookie": {"name": "sid", "value": planted["cookie"]}})
        cookies = ok(port, "GET", base + "/cookie")
        check_eq([c.get("value") for c in cookies], [planted["cookie"]],
                 "the cookie was set")
        field = ok(port, "POST", base + "/element",
                   {"using": "css selector", "value": "#pw"})
        field_id = next(iter(field.values()))
        ok(port, "POST", f"{base}/element/{field_id}/value",
           {"text": planted["typed"]})
        check_eq(ok(port, "POST", base + "/execute/sync", {
            "script": "return arguments[0].length + ':' + "
                      "document.getElementById('pw').value.length",
            "args": [planted["script"]]}),
            f"{len(planted['script'])}:{len(planted['typed'])}",
            "the script saw its argument and the typed text")
        check_eq(ok(port, "DELETE", base), None, "delete")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")
        stderr = server.stderr()
    with open(log_path, encoding="utf-8") as log:
        return planted, log.read(), stderr


def check_secrets(exe_copy, standin, run):
    page = ThreadingHTTPServer(("127.0.0.1", 0), LoginPage)
    thread = threading.Thread(target=page.serve_forever, daemon=True)
    thread.start()
    try:
        for replayable in (False, True):
            what = "--replayable" if replayable else "--verbose"
            planted, log, stderr = run_secret_session(
                exe_copy, standin, run, page.server_address[1], replayable)
            leaked = [kind for kind, secret in planted.items()
                      if secret in stderr or
                      (secret in log) != (replayable and kind == "script")]
            check_eq(leaked, [], f"{what}: secrets in the log or on stderr "
                                 "(or a replayable script argument cut)")
            # What a reader debugging the session keeps: names and lengths.
            script_arg = (f'"{planted["script"]}"' if replayable else
                          f'"[redacted, {len(planted["script"])} bytes]"')
            for kept in ('"user": "runner"',
                         '"accessKey": "[redacted, ',
                         '"STANDIN_FLAVOUR": "[redacted, ',
                         '"socksPassword": "[redacted, ',
                         "--password=[redacted, ", "@127.0.0.1:9",
                         script_arg):
                check(kept in log, f"{what}: {kept!r} in the log")
    finally:
        page.shutdown()
        page.server_close()
        thread.join()


def replay_texts(port, session):
    base = f"/session/{session}"
    page = "data:text/html,<title>a <b> title</title><p id=p>text</p>"
    return [
        call(port, "POST", base + "/url", {"url": page}),
        call(port, "GET", base + "/title"),
        call(port, "POST", base + "/execute/sync", {
            "script": "return [document.title, '<redacted>', '\\\\u003C',"
                      " 'a\\\\\\\\u003Cb']", "args": []}),
    ]


def check_replay(exe_copy, standin, run):
    log_path = run.path(f"server-{next(_log_numbers)}.log")
    options = {"binary": standin,
               "args": [f"--standin-launch-log={run.path('replay.json')}"]}
    body = {"capabilities": {"alwaysMatch": {"talv:vellumOptions": options}}}
    with Server(exe_copy, ["--replayable", "--verbose",
                           f"--log-path={log_path}"]) as server:
        port = server.wait_started()
        value = ok(port, "POST", "/session", body)
        session = value["sessionId"]
        pid = value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        recorded = replay_texts(port, session)
        check_eq(ok(port, "DELETE", f"/session/{session}"), None, "delete")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "recording server exit code")
    check_eq(recorded[2], (200, ["a <b> title", "<redacted>", "\\u003C",
                                 "a\\\\u003Cb"]),
             "recorded script result")
    with open(log_path, encoding="utf-8") as log:
        check("\\u003C" not in log.read().replace("\\\\u003C", ""),
              "the recorded log shows \"<\" plainly")
    with Server(exe_copy, [f"--dizirire-replay={log_path}"]) as server:
        port = server.wait_started()
        session = ok(port, "POST", "/session", body)["sessionId"]
        check_eq(replay_texts(port, session), recorded,
                 "replies of the played-back session")
        check_eq(ok(port, "DELETE", f"/session/{session}"), None,
                 "delete the played-back session")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "replaying server exit code")


def main():
    exe, standin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    cases = [
        # (level switches, mode, lines expected)
        (["--verbose"], "pipe", True),
        (["--verbose"], "port", True),
        (["--log-level=ALL"], "pipe", True),
        (["--log-level=ALL"], "port", True),
        # --log-path alone logs INFO.
        ([], "port", True),
        # WARNING for the server and the session's driver log: no INFO.
        (["--log-level=WARNING"], "pipe", False),
    ]
    start_dir = os.getcwd()
    try:
        with Run() as run:
            # Installed: a copy elsewhere, run from yet another directory.
            bin_dir = run.path("bin")
            os.mkdir(bin_dir)
            exe_copy = os.path.join(bin_dir, "ziveziverovu")
            shutil.copy2(exe, exe_copy)
            work_dir = run.path("work")
            os.mkdir(work_dir)
            os.chdir(work_dir)
            for args, mode, expected in cases:
                what = f"{' '.join(args) or 'no level switch'}, {mode} mode"
                session, body, replies, entries = run_session(
                    exe_copy, standin, run, args, mode)
                if expected:
                    check_all_lines(what, session, body, replies, entries)
                else:
                    check_eq(command_lines(entries, session), [],
                             f"{what}: command lines")
            # The session's driver log switched off silences the lines that
            # follow its creation, whatever the server's level.
            session, _, _, entries = run_session(
                exe_copy, standin, run, ["--verbose"], "pipe",
                logging_prefs={"driver": "OFF"})
            check_eq([(kind, name) for _, kind, name, _
                      in command_lines(entries, session)],
                     [("COMMAND", "InitSession")],
                     "driver log OFF: command lines")
            # A driver log at INFO under a WARNING server: the lines go to
            # that log alone (the new session's COMMAND line came before it).
            session, _, replies, entries = run_session(
                exe_copy, standin, run, ["--log-level=WARNING"], "port",
                logging_prefs={"driver": "INFO"}, fetch_driver_log=True)
            check_eq(command_lines(entries, session), [],
                     "driver log INFO: server log's command lines")
            driver_lines = command_lines(replies["driver log"], session)
            check_eq([(level, kind, name) for level, kind, name, _
                      in driver_lines],
                     [("INFO", "RESPONSE", "InitSession"),
                      ("INFO", "COMMAND", "GetTitle"),
                      ("INFO", "RESPONSE", "GetTitle"),
                      ("INFO", "COMMAND", "GetWindow"),
                      ("INFO", "RESPONSE", "GetWindow"),
                      ("INFO", "COMMAND", "FindElement"),
                      ("INFO", "RESPONSE", "FindElement"),
                      ("INFO", "COMMAND", "GetLog")],
                     "driver log INFO: its command lines")
            check_eq(driver_lines[6][3], "ERROR " + replies["errors"][1],
                     "driver log INFO: FindElement response")
            check_secrets(exe_copy, standin, run)
            check_replay(exe_copy, standin, run)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        os.chdir(start_dir)
    print("PASSED command lines in the log file, and no secret in it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
