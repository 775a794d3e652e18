"""A scripted HTTP/2 server on 127.0.0.1 for the session tests.

Prints its port, takes one connection, does the preface and SETTINGS
exchange with the h2 library (which checks what the client sent), then
writes the frames of the case named on the command line and reports each
frame the client sends afterwards, one line each, until the client closes.
Exits 2 when the client's preface or settings are refused.
"""

import socket
import struct
import sys

import h2.config
import h2.connection
import hpack
from hyperframe.frame import Frame


def frame(frame_type, flags, stream_id, payload=b""):
    return (struct.pack(">I", len(payload))[1:] +
            struct.pack(">BBI", frame_type, flags, stream_id) + payload)


def settings(*pairs):
    return frame(4, 0, 0, b"".join(struct.pack(">HI", i, v) for i, v in pairs))


GOAWAY_NO_ERROR = frame(7, 0, 0, struct.pack(">II", 0, 0))
REQUEST_BLOCK = hpack.Encoder().encode(
    [(":method", "GET"), (":scheme", "https"), (":path", "/"),
     (":authority", "h.test")])

CASES = {
    "ping-ack-without-ping": frame(6, 1, 0, b"12345678"),
    "session-window-update-0": frame(8, 0, 0, struct.pack(">I", 0)),
    "initial-window-2-31": settings((4, 2**31)) + GOAWAY_NO_ERROR,
    "initial-window-0": settings((4, 0)) + GOAWAY_NO_ERROR,
    "max-concurrent-1000": settings((3, 1000)) + GOAWAY_NO_ERROR,
    "max-concurrent-0": settings((3, 0)) + GOAWAY_NO_ERROR,
    "connect-protocol-1-then-0": settings((8, 1)) + settings((8, 0)),
    "push-promise": frame(5, 4, 1, struct.pack(">I", 2) + REQUEST_BLOCK),
    "unknown-frame-types": frame(0xfa, 0, 0, b"x") + frame(0x21, 7, 1, b"") +
                           GOAWAY_NO_ERROR,
}


def report(header, body):
    if header.type == 7:  # GOAWAY
        last, code = struct.unpack(">II", body[:8])
        print("goaway", last, code, body[8:].decode(), flush=True)
    elif header.type == 4:
        print("settings-ack" if "ACK" in header.flags else "settings",
              flush=True)
    else:
        print("frame", header.type, header.stream_id, flush=True)


def main():
    script = CASES[sys.argv[1]]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    h2conn = h2.connection.H2Connection(
        h2.config.H2Configuration(client_side=False))
    h2conn.initiate_connection()
    conn.sendall(h2conn.data_to_send())
    # The preface, SETTINGS and WINDOW_UPDATE come in the client's first
    # write; the library refuses anything malformed.
    try:
        h2conn.receive_data(conn.recv(65535))
    except Exception as error:  # pylint: disable=broad-except
        print("refused", error, flush=True)
        sys.exit(2)
    conn.sendall(h2conn.data_to_send() + script)
    pending = b""
    while True:
        try:
            data = conn.recv(65535)
        except ConnectionResetError:
            # A client that drains without reading the rest resets.
            data = b""
        if not data:
            break
        pending += data
        while len(pending) >= 9:
            header, length = Frame.parse_frame_header(memoryview(pending[:9]))
            if len(pending) < 9 + length:
                break
            report(header, pending[9:9 + length])
            pending = pending[9 + length:]
    print("closed", flush=True)


if __name__ == "__main__":
    main()
