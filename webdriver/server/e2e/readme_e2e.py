#!/usr/bin/env python3
"""What a new user reads in the README, run as written.

Usage: readme_e2e.py <path to ziveziverovu> <build directory> <README.md>
                     <scenario>

first_session: the commands of the README's first-session section, run one
after the other from the repository root with the server the build made in
place of the example's out/default/webdriver/ziveziverovu (which must name
the same program inside the build directory), and the port the system chose in place of
the example's (the example's server is started with --port=0 and its start
line read). Every reply is checked, and once the session is deleted neither
the browser nor its profile is left.

help_lists_switches: every switch of the README's list of switches is a line
of --help.

Every wait has a deadline; the server is always killed and reaped.
"""

import json
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

DEADLINE = 20.0
EXAMPLE_PORT = "9515"
EXAMPLE_BUILD_DIR = "out/default/"
STARTED_RE = re.compile(
    r"^ZiveziVerovu was started successfully on port (\d+)\.$")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def section(readme, heading):
    """The lines after `heading` up to the next heading."""
    lines = readme.splitlines()
    check(heading in lines, f"README has no {heading!r}")
    start = lines.index(heading) + 1
    end = next((i for i in range(start, len(lines))
                if lines[i].startswith("#")), len(lines))
    return lines[start:end]


def code_blocks(lines):
    """The indented code blocks of a Markdown section, as lists of lines."""
    blocks, current = [], []
    for line in lines + [""]:
        if line.startswith("    "):
            current.append(line[4:])
        elif current and line.strip():
            blocks.append(current)
            current = []
        elif current and not line.strip():
            blocks.append(current)
            current = []
    return blocks


def complete(text):
    """Whether `text` is a whole shell command: no open quote or trailing
    continuation."""
    if text.endswith("\\"):
        return False
    try:
        shlex.split(text)
    except ValueError:
        return False
    return True


def commands(block):
    """The shell commands of a block, as written (continuations and quoted
    line breaks kept, for sh to read)."""
    joined, pending = [], []
    for line in block:
        pending.append(line)
        if complete("\n".join(pending)):
            joined.append("\n".join(pending))
            pending = []
    check(not pending, "a command of the README does not end")
    return joined


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "X"
    except OSError:
        return True


def children_of(pid):
    """Every descendant of `pid`, by /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = int(fields[1])
        except (OSError, IndexError, ValueError):
            continue
    found, frontier = set(), {pid}
    while frontier:
        frontier = {child for child, parent in parents.items()
                    if parent in frontier and child not in found}
        found |= frontier
    return found


class Server:
    """The README's server line, started with --port=0 on a private TMPDIR."""

    def __init__(self, exe, build_dir, line, tmp, root):
        argv = shlex.split(line.rstrip("&").strip())
        # The example names the server inside the default build directory;
        # the build under test may live elsewhere, but the server must sit
        # at the same place inside it.
        check(argv[0].startswith(EXAMPLE_BUILD_DIR),
              f"the README starts {argv[0]!r}, not a program of "
              f"{EXAMPLE_BUILD_DIR}")
        inside = argv[0][len(EXAMPLE_BUILD_DIR):]
        check(os.path.realpath(os.path.join(build_dir, inside)) ==
              os.path.realpath(exe),
              f"the README starts {argv[0]!r}, but the build's server is "
              f"{exe}")
        check(f"--port={EXAMPLE_PORT}" in argv,
              f"the README's server has no --port={EXAMPLE_PORT}")
        argv = [exe] + ["--port=0" if arg == f"--port={EXAMPLE_PORT}" else arg
                        for arg in argv[1:]]
        env = dict(os.environ, TMPDIR=tmp)
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env,
                                     cwd=root, text=True)
        self.port = None
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            line = self.proc.stdout.readline()
            if not line:
                break
            match = STARTED_RE.match(line.strip())
            if match:
                self.port = match.group(1)
                break
        check(self.port, "the server printed no start line")

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.wait(timeout=DEADLINE)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


def run_command(command, port, root, env):
    command = command.replace(f"127.0.0.1:{EXAMPLE_PORT}", f"127.0.0.1:{port}")
    result = subprocess.run(["sh", "-c", command], cwd=root, env=env,
                            capture_output=True, text=True, timeout=DEADLINE)
    check(result.returncode == 0,
          f"{command!r} failed ({result.returncode}): {result.stderr}")
    try:
        return json.loads(result.stdout)
    except ValueError:
        raise Failure(f"{command!r} answered no JSON: {result.stdout!r}")


def scenario_first_session(exe, build_dir, readme, root):
    # The section's first two blocks: the start, then the commands that
    # use the session.
    blocks = code_blocks(section(readme, "### A first session"))
    check(len(blocks) >= 2, f"expected two example blocks, got {len(blocks)}")
    start, rest = commands(blocks[0]), commands(blocks[1])
    check(start[0].endswith("&"), "the example's server does not run "
          "in the background")
    with tempfile.TemporaryDirectory() as tmp:
        server = Server(exe, build_dir, start[0], tmp, root)
        try:
            env = dict(os.environ, TMPDIR=tmp)
            created = run_command(start[1], server.port, root, env)
            session_id = created.get("value", {}).get("sessionId")
            check(isinstance(session_id, str) and session_id,
                  f"no session: {created!r}")
            browsers = children_of(server.proc.pid)
            check(browsers, "the session started no browser")
            env["S"] = session_id
            replies = [run_command(command, server.port, root, env)
                       for command in rest]
            check(len(replies) == 4, f"expected four commands, got {replies}")
            navigated, title, deleted, shut_down = replies
            check(navigated == {"value": None}, f"navigation: {navigated!r}")
            check(title == {"value": "Hello"}, f"title: {title!r}")
            check(deleted == {"value": None}, f"delete: {deleted!r}")
            check(all(process_gone(pid) for pid in browsers),
                  "the browser outlived the delete's reply")
            check(isinstance(shut_down, dict) and "value" in shut_down,
                  f"shutdown: {shut_down!r}")
            server.proc.wait(timeout=DEADLINE)
            check(server.proc.returncode == 0,
                  f"the server exited with {server.proc.returncode}")
            left = os.listdir(tmp)
            check(not left, f"left in the temporary directory: {left}")
        finally:
            server.stop()


def scenario_help_lists_switches(exe, _build_dir, readme, _root):
    lines = readme.splitlines()
    heading = "Switches (`--help` lists them all):"
    check(heading in lines, "README has no list of switches")
    start = lines.index(heading) + 1
    end = next(i for i in range(start, len(lines)) if not lines[i].strip())
    named = set(re.findall(r"`--([a-z][a-z0-9-]*)", "\n".join(
        lines[start:end])))
    check(len(named) > 10, f"too few switches read from the README: {named}")
    usage = subprocess.run([exe, "--help"], capture_output=True, text=True,
                           timeout=DEADLINE).stdout
    listed = set(re.findall(r"^  --([a-z][a-z0-9-]*)", usage, re.MULTILINE))
    missing = sorted(named - listed)
    check(not missing, f"named in the README, not in --help: {missing}")
    unnamed = sorted(listed - named)
    check(not unnamed, f"in --help, not in the README's list: {unnamed}")


SCENARIOS = {
    "first_session": scenario_first_session,
    "help_lists_switches": scenario_help_lists_switches,
}


def main(argv):
    if len(argv) != 5 or argv[4] not in SCENARIOS:
        print(__doc__, file=sys.stderr)
        return 2
    exe, build_dir, readme_path, name = argv[1], argv[2], argv[3], argv[4]
    with open(readme_path) as readme:
        text = readme.read()
    root = os.path.dirname(os.path.abspath(readme_path))
    try:
        SCENARIOS[name](os.path.abspath(exe), build_dir, text, root)
    except Failure as failure:
        print(f"FAIL {name}: {failure}", file=sys.stderr)
        return 1
    print(f"PASS {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
