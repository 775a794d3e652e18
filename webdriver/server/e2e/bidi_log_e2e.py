#!/usr/bin/env python3
"""No secret a BiDi client sends reaches the server's log.

Usage: bidi_log_e2e.py <path to ziveziverovu> <path to stand-in vellum>

A server started with --log-path (alone, with --verbose, and with --verbose
--replayable) makes a session with "webSocketUrl" whose browser is the
stand-in; its BiDi socket then sends the commands that carry what a test
keeps secret: the password of network.continueWithAuth, the Authorization
header and a cookie of network.continueRequest, the value of
storage.setCookie (and the reply of storage.getCookies that reads it back),
the proxy credentials of browser.createUserContext (in the proxy's
"user:pass@host" and in a password member), the arguments of
script.callFunction (one of them in an object under "password"), the keys
of input.performActions and the credentials in a URL pattern of
network.addIntercept; a script's result brings one back under the name
"password". Each reaches the browser side (the script sees its arguments,
the page its typed text), and none appears in the log, neither in the
COMMAND line of the forwarded command nor in the protocol line that hands it
to the mapper (a replayable log keeps a plain script argument whole, as it
does for classic scripts); the markers that stand for them count the
secret's own bytes and show plainly.
"""

import itertools
import json
import os
import re
import secrets
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import (Failure, Server, WebSocketClient, check,  # noqa: E402
                        check_eq, http)
from session_e2e import Run, ok, process_gone, vellum_options, wait_until  # noqa: E402

_log_numbers = itertools.count()

SECRET_KINDS = ["authpassword", "authheader", "requestcookie", "setcookie",
                "proxyurl", "proxypassword", "scriptarg", "scriptpassword",
                "interceptpattern"]


class Bidi:
    """A session's BiDi socket: commands and their replies by id."""

    def __init__(self, port, path):
        self.ws = WebSocketClient(port, path)
        self.next_id = 0

    def post(self, method, params):
        """Sends a command without reading its reply."""
        self.next_id += 1
        command = {"id": self.next_id, "method": method, "params": params}
        self.ws.send(self.ws.frame(0x81, json.dumps(command).encode()))

    def send(self, method, params):
        self.post(method, params)
        while True:
            op_code, payload = self.ws.server_frame()
            check_eq(op_code, 1, f"{method}: op code of a server frame")
            message = json.loads(payload)
            if message.get("id") == self.next_id:
                return message


def success(reply, what):
    check_eq(reply.get("type"), "success", f"{what}: {reply!r}")
    return reply["result"]


def drive(bidi, planted, typed):
    """Sends every planted secret; returns what the page reported."""
    tree = success(bidi.send("browsingContext.getTree", {}), "getTree")
    context = tree["contexts"][0]["context"]
    page = ("data:text/html,<title>Log in</title>"
            "<input id=pw type=password autofocus>")
    success(bidi.send("browsingContext.navigate",
                      {"context": context, "url": page, "wait": "complete"}),
            "navigate")
    # The commands whose answers do not matter here: the requests they
    # name do not exist, or the stand-in may not know them.
    bidi.send("network.addIntercept", {
        "phases": ["beforeRequestSent"],
        "urlPatterns": [{"type": "string", "pattern":
                         f"http://runner:{planted['interceptpattern']}"
                         "@127.0.0.1:9/"}]})
    bidi.send("network.continueWithAuth", {
        "request": "no-such-request", "action": "provideCredentials",
        "credentials": {"type": "password", "username": "runner",
                        "password": planted["authpassword"]}})
    bidi.send("network.continueRequest", {
        "request": "no-such-request",
        "headers": [{"name": "Authorization", "value": {
            "type": "string", "value": "Basic " + planted["authheader"]}}],
        "cookies": [{"name": "sid", "value": {
            "type": "string", "value": planted["requestcookie"]}}]})
    bidi.send("storage.setCookie", {"cookie": {
        "name": "sid", "domain": "127.0.0.1",
        "value": {"type": "string", "value": planted["setcookie"]}}})
    # The cookie comes back in a reply through the mapper.
    cookies = success(bidi.send("storage.getCookies", {
        "filter": {"name": "sid"}}), "getCookies")["cookies"]
    check_eq([c["value"]["value"] for c in cookies], [planted["setcookie"]],
             "the cookie storage.getCookies reads")
    bidi.send("browser.createUserContext", {"proxy": {
        "proxyType": "manual",
        "httpProxy": f"runner:{planted['proxyurl']}@127.0.0.1:9",
        "socksProxy": "127.0.0.1:9", "socksVersion": 5,
        "socksPassword": planted["proxypassword"]}})
    success(bidi.send("script.evaluate", {
        "expression": "document.getElementById('pw').focus()",
        "awaitPromise": False, "target": {"context": context}}), "focus")
    keys = [{"type": kind, "value": key} for key in typed
            for kind in ("keyDown", "keyUp")]
    success(bidi.send("input.performActions", {
        "context": context,
        "actions": [{"type": "key", "id": "keyboard", "actions": keys}]}),
        "performActions")
    result = success(bidi.send("script.callFunction", {
        "functionDeclaration":
            "(arg, login) => arg.length + ':' + login.password.length + ':' +"
            " document.getElementById('pw').value.length",
        "awaitPromise": False, "target": {"context": context},
        "arguments": [
            {"type": "string", "value": planted["scriptarg"]},
            {"type": "object", "value": [
                ["user", {"type": "string", "value": "runner"}],
                ["password", {"type": "string",
                              "value": planted["scriptpassword"]}]]}]}),
        "callFunction")
    # A result that carries a secret back under its name.
    echoed = success(bidi.send("script.callFunction", {
        "functionDeclaration": "(login) => ({password: login.password})",
        "awaitPromise": False, "target": {"context": context},
        "arguments": [{"type": "object", "value": [
            ["password", {"type": "string",
                          "value": planted["scriptpassword"]}]]}]}),
        "callFunction echo")
    check_eq(echoed["result"]["value"],
             [["password", {"type": "string",
                            "value": planted["scriptpassword"]}]],
             "the result of the echoing call")
    return result["result"].get("value")


# A key action's value in the log, in a pretty-printed line or inside the
# JSON string handed to the mapper ("type" comes before "value").
KEY_VALUE_RE = re.compile(r'"(?:keyDown|keyUp)[\\"]*,\s*[\\"]*value[\\"]*:\s*'
                          r'[\\"]*([^"\\]*)')


def run_session(exe, standin, run, planted, typed, switches):
    """One server run that sends every planted secret; returns what the
    page reported, the log and the server's stderr."""
    log_path = run.path(f"server-{next(_log_numbers)}.log")
    args = [f"--log-path={log_path}"] + switches
    with Server(exe, args) as server:
        port = server.wait_started()
        caps = {"webSocketUrl": True, "talv:vellumOptions":
                vellum_options(standin, run.path("launch.json"))}
        value = ok(port, "POST", "/session",
                   {"capabilities": {"alwaysMatch": caps}})
        session = value["sessionId"]
        pid = value["capabilities"]["talv:processID"]
        run.browser_pids.append(pid)
        bidi = Bidi(port, f"/session/{session}")
        reported = drive(bidi, planted, typed)
        check_eq(ok(port, "DELETE", f"/session/{session}"), None, "delete")
        wait_until(lambda: process_gone(pid), f"browser {pid} reaped")
        check_eq(http(port, "GET", "/shutdown").status, 200, "shutdown")
        check_eq(server.wait_exit(), 0, "server exit code")
        stderr = server.stderr()
    with open(log_path, encoding="utf-8") as log_file:
        return reported, log_file.read(), stderr


def check_log(what, planted, typed, replayable, reported, log, stderr):
    # The page got every secret whole.
    check_eq(reported, f"{len(planted['scriptarg'])}:"
                       f"{len(planted['scriptpassword'])}:{len(typed)}",
             f"{what}: lengths the page saw")
    # A replayable log keeps script arguments whole, as classic ones.
    shown = {"scriptarg"} if replayable else set()
    leaked = [kind for kind, secret in planted.items()
              if secret in stderr or (secret in log) != (kind in shown)]
    check_eq(leaked, [], f"{what}: secrets in the log or on stderr "
                         "(or a replayable script argument cut)")
    # Every key typed: in the COMMAND line (its first 19 unless replayable),
    # and in the text handed to the mapper (cut unless replayable).
    marker = "[redacted, 1 bytes]"
    keys = KEY_VALUE_RE.findall(log)
    check(len(keys) >= (4 * len(typed) if replayable else 19),
          f"{what}: key actions in the log: {keys!r}")
    unredacted = [key for key in keys if key != marker and not (
        key.endswith("...") and marker.startswith(key[:-3]))]
    check_eq(unredacted, [], f"{what}: key values in the log")
    # Markers count the secret's bytes and read plainly.
    for kind in ("scriptarg", "scriptpassword", "proxypassword"):
        if kind in shown:
            continue
        counted = f"[redacted, {len(planted[kind])} bytes]"
        check(f'"{counted}"' in log, f"{what}: {counted!r} in the log")
        if replayable:
            check(f'\\"{counted}\\\\' in log,
                  f"{what}: {counted!r} in the text handed to the mapper")
    check("u003Credacted" not in log, f"{what}: no escaped marker in the log")
    check('"<redacted>"' in log, f"{what}: cookie values show as <redacted>")
    # What a reader debugging the session keeps: names and the host.
    for kept in ('"socksProxy": "127.0.0.1:9"', "@127.0.0.1:9",
                 '"name": "Authorization"'):
        check(kept in log, f"{what}: {kept!r} in the log")


def main():
    exe, standin = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    planted = {kind: f"Pl4nt{kind}{secrets.token_hex(6)}"
               for kind in SECRET_KINDS}
    typed = "k3y" + secrets.token_hex(4)
    try:
        with Run() as run:
            # --log-path alone logs the COMMAND lines (INFO) and no
            # protocol lines.
            for switches in ([], ["--verbose"], ["--verbose", "--replayable"]):
                what = " ".join(switches) or "--log-path alone"
                check_log(what, planted, typed, "--replayable" in switches,
                          *run_session(exe, standin, run, planted, typed,
                                       switches))
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    print("PASSED no BiDi secret in the log")
    return 0


if __name__ == "__main__":
    sys.exit(main())
