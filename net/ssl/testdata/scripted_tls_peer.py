"""A scripted peer of the TLS tests on 127.0.0.1, on a port of its choosing
(printed as "PORT <n>"). Modes:

  reset CONNECTIONS   read the ClientHello, then reset the connection
  no-close-notify CERT KEY
                      complete the handshake, send b"hello", then close the
                      TCP connection without a close_notify alert
  two-records CERT KEY
                      complete the handshake, read one byte, then send two
                      TLS records in one TCP segment
  alert-N CERT KEY    read the ClientHello, then answer it with a fatal
                      plaintext alert of description N and close
"""
import socket
import ssl
import struct
import sys


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    server.settimeout(20)
    print("PORT %d" % server.getsockname()[1], flush=True)
    return server


def reset(connections):
    server = listen()
    for _ in range(connections):
        conn, _ = server.accept()
        conn.recv(4096)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                        struct.pack("ii", 1, 0))
        conn.close()


def tls_server(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.num_tickets = 0
    server = listen()
    conn, _ = server.accept()
    return context.wrap_socket(conn, server_side=True)


def no_close_notify(cert, key):
    tls = tls_server(cert, key)
    tls.sendall(b"hello")
    # Closing the descriptor under the TLS layer sends no alert.
    raw = socket.socket(fileno=tls.detach())
    raw.close()


def two_records(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.num_tickets = 0
    server = listen()
    conn, _ = server.accept()
    incoming = ssl.MemoryBIO()
    outgoing = ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    while True:
        try:
            tls.do_handshake()
            break
        except ssl.SSLWantReadError:
            conn.sendall(outgoing.read())
            incoming.write(conn.recv(65536))
    conn.sendall(outgoing.read())
    while True:
        try:
            tls.read(1)
            break
        except ssl.SSLWantReadError:
            incoming.write(conn.recv(65536))
    tls.write(b"first")
    tls.write(b"second")
    conn.sendall(outgoing.read())
    conn.recv(1)


def alert(description):
    server = listen()
    conn, _ = server.accept()
    conn.recv(65536)
    # Record type 21 (alert), version 3.3, length 2: level 2 (fatal).
    conn.sendall(bytes([21, 3, 3, 0, 2, 2, description]))
    conn.close()


def main():
    mode = sys.argv[1]
    if mode == "reset":
        reset(int(sys.argv[2]))
    elif mode == "no-close-notify":
        no_close_notify(sys.argv[2], sys.argv[3])
    elif mode == "two-records":
        two_records(sys.argv[2], sys.argv[3])
    elif mode.startswith("alert-"):
        alert(int(mode[len("alert-"):]))


main()
