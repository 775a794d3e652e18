#!/usr/bin/env python3
"""Debian's Python WebDriver client drives the stand-in through the server.

Usage: python_client_e2e.py <path to ziveziverovu> <path to stand-in vellum>

The client library asks for a session with "webSocketUrl", which is all of
BiDi it has: the session's socket is then opened at the URL the new session
answers, with the library's own WebSocket dependency, while the library's
classic commands run beside it. The socket subscribes for one context,
hears the page's load and its console call (a node argument named by the
id classic commands use for that element), unsubscribes by event and
context as clients written before subscription ids do, and is refused a
fractional pause. Exits 77 (skipped) where the client library is missing.
"""

import http.server
import json
import os
import shutil
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_e2e import DEADLINE, SKIPPED, Failure, Server, check, check_eq  # noqa: E402

try:
    import trio
    from selenium import webdriver
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.options import ArgOptions
    from trio_websocket import open_websocket_url
except ImportError as missing:
    print(f"SKIPPED: {missing}")
    sys.exit(SKIPPED)

PAGES = {
    "/index.html": "<!doctype html><title>Index</title><p id=p>para</p>",
    "/other.html": "<!doctype html><title>Other</title><p>other</p>",
}


class PageHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = PAGES.get(self.path)
        if body is None:
            self.send_error(404)
            return
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class PageServer:
    """Serves PAGES on a loopback port the system chooses."""

    def __enter__(self):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()
        return self

    def url(self, path):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}{path}"

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=DEADLINE)
        return False


class BidiSocket:
    """Commands over the session's socket; events are kept as they come."""

    def __init__(self, ws):
        self.ws = ws
        self.next_id = 1
        self.events = []

    async def _receive(self):
        with trio.fail_after(DEADLINE):
            return json.loads(await self.ws.get_message())

    async def send(self, method, params):
        command_id = self.next_id
        self.next_id += 1
        await self.ws.send_message(json.dumps(
            {"id": command_id, "method": method, "params": params}))
        while True:
            message = await self._receive()
            if message.get("type") == "event":
                self.events.append(message)
            elif message.get("id") == command_id:
                return message

    async def wait_event(self, method, what):
        while True:
            for event in self.events:
                if event["method"] == method:
                    self.events.remove(event)
                    return event["params"]
            message = await self._receive()
            check(message.get("type") == "event", f"{what}: not an event: {message!r}")
            self.events.append(message)

    def methods(self):
        return [event["method"] for event in self.events]


def new_driver(server_url, standin):
    options = ArgOptions()
    options.set_capability("browserName", "vellum")
    options.set_capability("webSocketUrl", True)
    options.set_capability("talv:vellumOptions",
                           {"binary": standin, "args": ["--remote-debugging-pipe"]})
    return webdriver.Remote(command_executor=server_url, options=options)


async def converse(driver, pages):
    ws_url = driver.capabilities.get("webSocketUrl")
    check(isinstance(ws_url, str) and ws_url.startswith("ws://127.0.0.1:"),
          f"webSocketUrl capability: {ws_url!r}")
    context = driver.current_window_handle
    # The library's classic calls block: they run on a thread of their own.
    classic = trio.to_thread.run_sync
    async with open_websocket_url(ws_url) as ws:
        bidi = BidiSocket(ws)
        subscribed = await bidi.send("session.subscribe", {
            "events": ["log.entryAdded", "browsingContext.load"], "contexts": [context]})
        check_eq(subscribed.get("type"), "success", f"subscribe: {subscribed!r}")

        await classic(driver.get, pages.url("/index.html"))
        load = await bidi.wait_event("browsingContext.load", "load of the page")
        check_eq((load["context"], load["url"]), (context, pages.url("/index.html")),
                 "load event")

        element = await classic(driver.find_element, By.ID, "p")
        await classic(driver.execute_script,
                      "console.warn('from classic', document.getElementById('p'))")
        entry = await bidi.wait_event("log.entryAdded", "console entry")
        check_eq((entry["level"], entry["method"], entry["text"][:12]),
                 ("warn", "warn", "from classic"), "console entry")
        check_eq(entry["args"][0], {"type": "string", "value": "from classic"}, "first argument")
        check_eq((entry["args"][1]["type"], entry["args"][1].get("sharedId")),
                 ("node", element.id), "node argument")
        check_eq(entry["source"]["context"], context, "entry's context")

        # The console entries go for this context; the loads stay.
        clean_up = {"events": ["log.entryAdded"], "contexts": [context]}
        reply = await bidi.send("session.unsubscribe", clean_up)
        check_eq(reply.get("type"), "success", f"unsubscribe by event and context: {reply!r}")
        reply = await bidi.send("session.unsubscribe", clean_up)
        check_eq(reply.get("error"), "invalid argument", "unsubscribing it again")
        await classic(driver.execute_script, "console.log('unheard')")
        await classic(driver.get, pages.url("/other.html"))
        await bidi.wait_event("browsingContext.load", "load of the second page")
        check("log.entryAdded" not in bidi.methods(), f"events after it: {bidi.methods()!r}")

        reply = await bidi.send("session.unsubscribe",
                                {"subscriptions": [subscribed["result"]["subscription"]]})
        check_eq(reply.get("type"), "success", f"unsubscribe by id: {reply!r}")

        refused = await bidi.send("input.performActions", {"context": context, "actions": [
            {"type": "none", "id": "n", "actions": [{"type": "pause", "duration": 1.5}]}]})
        check_eq(refused.get("error"), "invalid argument", "fractional pause")
        check_eq(await classic(lambda: driver.title), "Other", "title read by the classic route")


def main():
    exe, standin = sys.argv[1], sys.argv[2]
    root = tempfile.mkdtemp(prefix="python-client-e2e-")
    try:
        tmp = os.path.join(root, "tmp")
        os.mkdir(tmp)
        with PageServer() as pages, \
                Server(exe, env={**os.environ, "TMPDIR": tmp}) as server:
            port = server.wait_started()
            driver = new_driver(f"http://127.0.0.1:{port}", standin)
            try:
                trio.run(converse, driver, pages)
            finally:
                driver.quit()
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
