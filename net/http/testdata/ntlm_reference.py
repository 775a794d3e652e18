#!/usr/bin/env python3
"""The AUTHENTICATE_MESSAGE the NTLM tests expect, computed from fixed
inputs with the responses, hashes and channel-binding structure of the
ntlm-auth package (Debian's python3-ntlm-auth); only the byte layout of
the message is written here.

Usage: ntlm_reference.py v2|v1 USER PASSWORD DOMAIN HOST SPN BINDINGS_HEX
       CLIENT_CHALLENGE_HEX CLIENT_TIME NEGOTIATE_HEX CHALLENGE_HEX
Prints the message in hex. USER may hold "DOMAIN\\user" already split by
the caller; DOMAIN is used as given."""

import hashlib
import hmac
import struct
import sys


class _Md4(object):
    """MD4 (RFC 1320), for OpenSSL builds whose hashlib lacks it."""

    def __init__(self, data=b""):
        self._data = bytes(data)

    def update(self, data):
        self._data += bytes(data)

    def digest(self):
        def rol(x, n):
            x &= 0xffffffff
            return ((x << n) | (x >> (32 - n))) & 0xffffffff

        msg = self._data
        length = len(msg) * 8
        msg += b"\x80" + b"\x00" * ((55 - len(msg)) % 64)
        msg += struct.pack("<Q", length)
        h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
        for block in range(0, len(msg), 64):
            x = struct.unpack("<16I", msg[block:block + 64])
            a, b, c, d = h
            f = lambda x_, y, z: (x_ & y) | (~x_ & z)
            g = lambda x_, y, z: (x_ & y) | (x_ & z) | (y & z)
            hh = lambda x_, y, z: x_ ^ y ^ z
            for i in range(16):
                s = (3, 7, 11, 19)[i % 4]
                a, b, c, d = d, rol(a + f(b, c, d) + x[i], s), b, c
            for i in range(16):
                k = (i % 4) * 4 + i // 4
                s = (3, 5, 9, 13)[i % 4]
                a, b, c, d = d, rol(a + g(b, c, d) + x[k] + 0x5a827999, s), \
                    b, c
            for i in range(16):
                k = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)[i]
                s = (3, 9, 11, 15)[i % 4]
                a, b, c, d = d, rol(a + hh(b, c, d) + x[k] + 0x6ed9eba1, s), \
                    b, c
            h = [(v + w) & 0xffffffff for v, w in zip(h, (a, b, c, d))]
        return struct.pack("<4I", *h)


_hashlib_new = hashlib.new


def _new(name, data=b"", **kwargs):
    if name.lower() == "md4":
        try:
            return _hashlib_new(name, data, **kwargs)
        except ValueError:
            return _Md4(data)
    return _hashlib_new(name, data, **kwargs)


hashlib.new = _new

from ntlm_auth.compute_response import ComputeResponse  # noqa: E402
from ntlm_auth.constants import AvId  # noqa: E402
from ntlm_auth.gss_channel_bindings import GssChannelBindingsStruct  # noqa
from ntlm_auth.messages import TargetInfo  # noqa: E402

NEGOTIATE_FLAGS = 0x00088207


def security_buffer(offset, length):
    return struct.pack("<HHI", length, length, offset)


def main():
    (version, user, password, domain, host, spn, bindings, client_challenge,
     client_time, negotiate, challenge) = sys.argv[1:]
    bindings = bytes.fromhex(bindings)
    client_challenge = bytes.fromhex(client_challenge)
    negotiate = bytes.fromhex(negotiate)
    challenge = bytes.fromhex(challenge)
    v2 = version == "v2"

    flags = struct.unpack("<I", challenge[20:24])[0]
    server_challenge = challenge[24:32]
    if v2:
        info = TargetInfo()
        if flags & 0x00800000:
            length, _, offset = struct.unpack("<HHI", challenge[40:48])
            if length:
                info.unpack(challenge[offset:offset + length])
        if AvId.MSV_AV_EOL in info.fields:
            del info[AvId.MSV_AV_EOL]
        timestamp = info[AvId.MSV_AV_TIMESTAMP] or \
            struct.pack("<Q", int(client_time))
        if info[AvId.MSV_AV_FLAGS] is not None:
            old = struct.unpack("<I", info[AvId.MSV_AV_FLAGS])[0]
            info[AvId.MSV_AV_FLAGS] = struct.pack("<I", old | 0x2)
        else:
            info[AvId.MSV_AV_FLAGS] = struct.pack("<I", 0x2)
        if bindings:
            cbt = GssChannelBindingsStruct()
            cbt[cbt.APPLICATION_DATA] = bindings
            info[AvId.MSV_AV_CHANNEL_BINDINGS] = \
                hashlib.md5(cbt.get_data()).digest()
        else:
            info[AvId.MSV_AV_CHANNEL_BINDINGS] = b"\x00" * 16
        info[AvId.MSV_AV_TARGET_NAME] = spn.encode("utf-16-le")
        nt, key = ComputeResponse._get_NTLMv2_response(
            user, password, domain, server_challenge, client_challenge,
            timestamp, info)
        lm = b"\x00" * 24
        header = 88
    else:
        nt, key = ComputeResponse._get_NTLM2_response(
            password, server_challenge, client_challenge)
        lm = ComputeResponse._get_LMv1_with_session_security_response(
            client_challenge)
        header = 64

    out_flags = (flags & NEGOTIATE_FLAGS) | 0x00080000
    encoding = "utf-16-le" if out_flags & 1 else "utf-8"
    fields = [domain.encode(encoding), user.encode(encoding),
              host.encode(encoding)]
    offset = header + len(lm) + len(nt)
    message = b"NTLMSSP\x00" + struct.pack("<I", 3)
    message += security_buffer(header, len(lm))
    message += security_buffer(header + len(lm), len(nt))
    for field in fields:
        message += security_buffer(offset, len(field))
        offset += len(field)
    message += security_buffer(header, 0)
    message += struct.pack("<I", out_flags)
    if v2:
        message += b"\x00" * 24
    message += lm + nt + b"".join(fields)
    if v2:
        mic = hmac.new(key, negotiate + challenge + message,
                       digestmod=hashlib.md5).digest()
        message = message[:72] + mic + message[88:]
    print(message.hex())


if __name__ == "__main__":
    main()
