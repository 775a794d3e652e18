"""Runs gnutls-serv where only this machine's loopback reaches it.

gnutls-serv listens on every interface and has no address option, so it
runs in network and PID namespaces of its own (ended with this script),
and a Unix socket in SCRATCH_DIR joins it to a listener on 127.0.0.1 and
a free port here. Prints "PORT <n>" once connections are taken; ends when
standard input closes.

  gnutls_serv_on_loopback.py SCRATCH_DIR GNUTLS_SERV_ARGUMENTS...
"""

import ctypes
import os
import shlex
import signal
import socket
import subprocess
import sys
import threading
import time

INNER_PORT = 5556  # inside the private namespace, so any fixed port serves


def die_with_parent():
    ctypes.CDLL("libc.so.6").prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def pump(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    for s in (source, sink):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client, unix_path):
    inner = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        inner.connect(unix_path)
    except OSError:
        client.close()
        return
    threading.Thread(target=pump, args=(inner, client), daemon=True).start()
    pump(client, inner)


def main():
    scratch, args = sys.argv[1], sys.argv[2:]
    unix_path = os.path.join(scratch, "gnutls-serv-%d.sock" % os.getpid())
    inner = (
        "ip link set lo up && "
        "gnutls-serv -p %d %s >/dev/null 2>&1 & "
        # The Unix socket appears only once gnutls-serv listens: a
        # connection taken before that would be closed unanswered.
        "i=0; until ss -Hltn 'sport = :%d' | grep -q .; do "
        "i=$((i+1)); [ $i -gt 500 ] && exit 1; sleep 0.02; done; "
        "exec socat UNIX-LISTEN:%s,fork TCP:127.0.0.1:%d"
        % (INNER_PORT, " ".join(shlex.quote(a) for a in args), INNER_PORT,
           shlex.quote(unix_path), INNER_PORT))
    subprocess.Popen(
        ["unshare", "-rnpf", "--kill-child", "sh", "-c", inner],
        preexec_fn=die_with_parent)
    deadline = time.monotonic() + 10
    while not os.path.exists(unix_path):
        if time.monotonic() > deadline:
            sys.exit("gnutls-serv did not start")
        time.sleep(0.02)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, unix_path),
                             daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    # Stopped either way: the test's end of the pipe closes, or a signal.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        sys.stdin.read()
    finally:
        try:
            os.unlink(unix_path)
        except OSError:
            pass


if __name__ == "__main__":
    main()
