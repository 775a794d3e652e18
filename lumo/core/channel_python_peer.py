#!/usr/bin/env python3
"""An outside peer of the channel tests, written from the wire format alone.

Speaks the classic channel framing over the connected Unix stream socket
it finds as descriptor 3, passing descriptors with SCM_RIGHTS beside the
bytes (at most 128 per sendmsg, each batch riding on bytes of its own
message). One mode argument:

  echo       reads DATA messages; each payload is "batch <n>" and carries n
             memfds, the i-th holding the text of i. Checks the count, the
             order and the contents, writes "p" at offset 16 of every
             memfd, and sends the message back with the same descriptors.
             Ends at end of stream; exits 0 when everything was as expected.
  cut        sends one 24-byte DATA message (payload "cut NNNN") for every
             cut position 1..23: the bytes before the cut, then, once the
             reader has taken them, the rest with one pipe end beside it.
             Then hangs up.
  oversize   sends a header announcing 4 GiB - 1 bytes and waits for the
             other side to hang up. Exits 0 when it did.

The exit status says what went wrong: 1 a check failed, 2 bad usage.
"""

import array
import fcntl
import os
import select
import socket
import struct
import sys
import termios

SOCKET_FD = 3
FULL_HEADER = struct.Struct("<IHHH6x")  # num_bytes, header bytes, type, handles
DATA = 1
MAX_FDS_PER_SENDMSG = 128
# A generous control buffer: the writer never sends more than 128 at once.
MAX_FDS_PER_RECVMSG = 253


def fail(text):
    sys.stderr.write("channel peer: %s\n" % text)
    sys.exit(1)


def frame(payload, num_handles):
    return FULL_HEADER.pack(FULL_HEADER.size + len(payload), FULL_HEADER.size,
                            DATA, num_handles) + payload


def send_message(sock, data, fds):
    """Sends `data` with `fds` beside it, 128 descriptors per sendmsg; each
    later batch needs a byte of its own to ride on."""
    batches = [fds[i:i + MAX_FDS_PER_SENDMSG]
               for i in range(0, len(fds), MAX_FDS_PER_SENDMSG)] or [[]]
    if len(data) < len(batches):
        fail("%d bytes cannot carry %d batches" % (len(data), len(batches)))
    offset = 0
    for index, batch in enumerate(batches):
        last = index == len(batches) - 1
        end = len(data) if last else offset + 1
        chunk = data[offset:end]
        sent = socket.send_fds(sock, [chunk], batch) if batch else sock.send(chunk)
        if sent <= 0:
            fail("short send")
        offset += sent
        # A partial send of the first chunk leaves bytes for later batches.
        while last and offset < len(data):
            offset += sock.send(data[offset:])
        if not last and sent < len(chunk):
            fail("a one-byte send was cut")


class Reader:
    """Reassembles framed messages and the descriptors that travel beside
    them from the stream."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.fds = []
        self.closed = False

    def fill(self):
        data, fds, flags, _ = socket.recv_fds(self.sock, 65536,
                                              MAX_FDS_PER_RECVMSG)
        if flags & socket.MSG_CTRUNC:
            fail("descriptors were cut off")
        self.fds.extend(fds)
        if not data:
            self.closed = True
        self.buffer += data

    def next_message(self):
        """(payload, fds) of the next message, or None at end of stream."""
        while True:
            if len(self.buffer) >= FULL_HEADER.size:
                num_bytes, header_bytes, kind, handles = FULL_HEADER.unpack_from(
                    self.buffer)
                if kind != DATA or header_bytes < 16 or header_bytes > num_bytes:
                    fail("unexpected header %r" % (self.buffer[:16],))
                if len(self.buffer) >= num_bytes and len(self.fds) >= handles:
                    payload = self.buffer[header_bytes:num_bytes]
                    self.buffer = self.buffer[num_bytes:]
                    fds, self.fds = self.fds[:handles], self.fds[handles:]
                    return payload, fds
            if self.closed:
                if self.buffer or self.fds:
                    fail("the stream ended inside a message")
                return None
            self.fill()


def run_echo(sock):
    reader = Reader(sock)
    count = 0
    while True:
        message = reader.next_message()
        if message is None:
            break
        payload, fds = message
        words = payload.split(b" ")
        if len(words) != 2 or words[0] != b"batch" or int(words[1]) != len(fds):
            fail("payload %r with %d descriptors" % (payload, len(fds)))
        for index, fd in enumerate(fds):
            if os.pread(fd, 16, 0).rstrip(b"\0") != str(index).encode():
                fail("descriptor %d of %r out of order" % (index, payload))
            os.pwrite(fd, b"p", 16)
        send_message(sock, frame(payload, len(fds)), fds)
        for fd in fds:
            os.close(fd)
        count += 1
    return 0 if count else 1


def unread_bytes(sock):
    """Bytes this end wrote that the peer has not read yet."""
    buf = array.array("i", [0])
    fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ, buf)
    return buf[0]


def run_cut(sock):
    length = FULL_HEADER.size + 8
    read_end, write_end = os.pipe()
    for cut in range(1, length):
        data = frame(b"cut %04d" % cut, 1)
        sock.sendall(data[:cut])
        # The reader has the first part before the rest is sent, so every
        # cut really reaches it as two reads. Waiting on its progress, not
        # on time.
        while unread_bytes(sock):
            select.select([], [], [], 0.001)
        socket.send_fds(sock, [data[cut:]], [read_end])
    os.close(read_end)
    os.close(write_end)
    sock.shutdown(socket.SHUT_WR)
    # Wait for the other side to finish reading and hang up.
    while sock.recv(4096):
        pass
    return 0


def run_oversize(sock):
    sock.sendall(FULL_HEADER.pack(0xFFFFFFFF, FULL_HEADER.size, DATA, 0))
    # The reader refuses the announcement at once and hangs up; nothing more
    # is ever sent, so only the refusal can end this wait.
    return 0 if sock.recv(4096) == b"" else 1


def main():
    modes = {"echo": run_echo, "cut": run_cut, "oversize": run_oversize}
    if len(sys.argv) != 2 or sys.argv[1] not in modes:
        sys.stderr.write("usage: channel_python_peer.py echo|cut|oversize\n")
        return 2
    sock = socket.socket(fileno=SOCKET_FD)
    sock.setblocking(True)
    return modes[sys.argv[1]](sock)


if __name__ == "__main__":
    sys.exit(main())
