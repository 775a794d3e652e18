"""An HTTPS proxy on 127.0.0.1 that speaks just enough HTTP/2 to refuse.

Arguments: port, certificate and key files (PEM), and how the connection
ends: "fin" or "rst". Takes one connection, answers the client's SETTINGS
and, once the client has sent its CONNECT and acknowledged the proxy's
SETTINGS, resets that stream with CONNECT_ERROR. As soon as the client's
side has acknowledged the RST_STREAM it drops the connection, without a
TLS close: with a FIN for "fin", with a TCP reset for "rst". The client
has nothing left to write by then, and the RST_STREAM waits in its
receive queue ahead of the connection's end.
"""

import fcntl
import socket
import ssl
import struct
import sys
import termios
import time

CONNECT_ERROR = 10


def frame(frame_type, flags, stream_id, payload=b""):
    return (struct.pack(">I", len(payload))[1:] +
            struct.pack(">BBI", frame_type, flags, stream_id) + payload)


def wait_until_acknowledged(conn):
    """Waits until nothing sent is left unacknowledged: a reset discards
    what the kernel still holds, so the frame must have reached the client
    first."""
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        queued = fcntl.ioctl(conn.fileno(), termios.TIOCOUTQ,
                             struct.pack("i", 0))
        if struct.unpack("i", queued)[0] == 0:
            return
        time.sleep(0.001)
    sys.exit("the client did not acknowledge the RST_STREAM")


def main():
    port, cert, key, ending = sys.argv[1:5]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(8)
    while True:
        raw, _ = listener.accept()
        raw.settimeout(30)
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            # A probe that only checks the port is listening.
            raw.close()
            continue
        break
    conn.sendall(frame(4, 0, 0))
    pending = b""
    preface = False
    connect_stream = None
    acked = False
    while connect_stream is None or not acked:
        data = conn.recv(65535)
        if not data:
            sys.exit("the client closed first")
        pending += data
        if not preface:
            if len(pending) < 24:
                continue
            pending = pending[24:]
            preface = True
        while len(pending) >= 9:
            length = int.from_bytes(pending[:3], "big")
            if len(pending) < 9 + length:
                break
            frame_type, flags = pending[3], pending[4]
            stream_id = int.from_bytes(pending[5:9], "big") & 0x7FFFFFFF
            pending = pending[9 + length:]
            if frame_type == 4 and flags & 1:
                acked = True
            elif frame_type == 4:
                conn.sendall(frame(4, 1, 0))
            elif frame_type == 1:
                connect_stream = stream_id
    conn.sendall(frame(3, 0, connect_stream,
                       struct.pack(">I", CONNECT_ERROR)))
    wait_until_acknowledged(conn)
    if ending == "rst":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                        struct.pack("ii", 1, 0))
        conn.close()
    else:
        # Ends the TCP stream under the TLS session, no close_notify.
        socket.socket.shutdown(conn, socket.SHUT_WR)
        conn.settimeout(30)
        try:
            while conn.recv(65535):
                pass
        except (ssl.SSLError, OSError):
            pass
    print("dropped", flush=True)


if __name__ == "__main__":
    main()
