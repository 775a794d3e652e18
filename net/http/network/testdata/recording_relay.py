#!/usr/bin/env python3
"""A TCP relay that records what its clients send, for the transaction tests.

Usage: recording_relay.py UPSTREAM_PORT LOG_DIR

The listening socket is inherited as descriptor 3. Each accepted
connection is relayed both ways to 127.0.0.1:UPSTREAM_PORT; the bytes
the client sends are appended to LOG_DIR/conn-N.bin (N counts accepted
connections from 0) before they are passed on, so a client that has its
answer finds its request already recorded. The relay stops after 30 s.
"""

import os
import socket
import sys
import threading


def pump(source, sink, log_path):
    log = open(log_path, "ab", buffering=0) if log_path else None
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if log:
                log.write(data)
            sink.sendall(data)
    except OSError:
        pass
    finally:
        if log:
            log.close()
        try:
            sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, index, upstream_port, log_dir):
    try:
        upstream = socket.create_connection(("127.0.0.1", upstream_port), 10)
    except OSError:
        client.close()
        return
    upstream.settimeout(None)
    log_path = os.path.join(log_dir, "conn-%d.bin" % index)
    threads = [
        threading.Thread(target=pump, args=(client, upstream, log_path),
                         daemon=True),
        threading.Thread(target=pump, args=(upstream, client, None),
                         daemon=True),
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    client.close()
    upstream.close()


def main():
    upstream_port = int(sys.argv[1])
    log_dir = sys.argv[2]
    listener = socket.socket(fileno=3)
    index = 0
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve,
                         args=(client, index, upstream_port, log_dir),
                         daemon=True).start()
        index += 1


if __name__ == "__main__":
    threading.Timer(30, lambda: os._exit(0)).start()
    main()
