"""A scripted HTTP/2 server on 127.0.0.1 for the stream tests.

Prints its port, takes one connection, and serves it with the h2 library
(which checks every frame the client sends) in the way of the case named
on the command line. Prints "rst ID CODE" for each RST_STREAM the client
sends, then "closed" when the client closes. Exits 2 on a protocol error.
"""

import socket
import struct
import sys

import h2.config
import h2.connection
import h2.events


def answer(case, conn, h2conn, stream_ids):
    """Responds once the case's requests are all in."""
    if case == "early-hints-and-trailers":
        h2conn.send_headers(1, [(":status", "103"),
                                ("link", "</s.css>; rel=preload")])
        h2conn.send_headers(1, [(":status", "200")])
        h2conn.send_data(1, b"body")
        h2conn.send_headers(1, [("x-trailer", "done")], end_stream=True)
    elif case == "goaway-last-3":
        conn.sendall(h2conn.data_to_send())
        # Raw, so the library does not refuse to answer streams after it.
        conn.sendall(struct.pack(">I", 8)[1:] + struct.pack(">BBI", 7, 0, 0) +
                     struct.pack(">II", 3, 0))
        for stream_id in (1, 3):
            h2conn.send_headers(stream_id, [(":status", "200")],
                                end_stream=True)
    elif case == "reset-no-error-mid-body":
        h2conn.send_headers(1, [(":status", "200")])
        h2conn.send_data(1, b"partial")
        h2conn.reset_stream(1, 0)
    elif case == "bad-header-name":
        h2conn.send_headers(1, [(":status", "200"), ("Bad", "x")])
    elif case == "bad-header-value":
        h2conn.send_headers(1, [(":status", "200"), ("x", "a\nb")])
    conn.sendall(h2conn.data_to_send())


REQUESTS = {"goaway-last-3": 3}


def main():
    case = sys.argv[1]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(30)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(30)
    h2conn = h2.connection.H2Connection(h2.config.H2Configuration(
        client_side=False, validate_outbound_headers=False,
        normalize_outbound_headers=False))
    h2conn.initiate_connection()
    conn.sendall(h2conn.data_to_send())
    stream_ids = []
    answered = False
    while True:
        try:
            data = conn.recv(65535)
        except (ConnectionResetError, socket.timeout):
            data = b""
        if not data:
            break
        try:
            events = h2conn.receive_data(data)
        except Exception as error:  # pylint: disable=broad-except
            print("refused", error, flush=True)
            sys.exit(2)
        for event in events:
            if isinstance(event, h2.events.RequestReceived):
                stream_ids.append(event.stream_id)
            elif isinstance(event, h2.events.StreamReset):
                print("rst", event.stream_id, event.error_code, flush=True)
        conn.sendall(h2conn.data_to_send())
        if not answered and len(stream_ids) >= REQUESTS.get(case, 1):
            answered = True
            answer(case, conn, h2conn, stream_ids)
    print("closed", flush=True)


if __name__ == "__main__":
    main()
