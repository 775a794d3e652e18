#!/usr/bin/env python3
"""Checks every file of a simple-store cache directory against the on-disk
format: entry file names, headers, keys, key digests, end records, CRC-32s
and sparse range records. Written from the format tables alone; it shares
no code with the store. Prints "ok <files>" and exits 0, or prints one
line per fault and exits 1."""

import hashlib
import os
import re
import struct
import sys
import zlib

# The shared SuperFastHash, beside the stores' directories (imported without
# leaving compiled files in the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "testdata"))
from super_fast_hash import super_fast_hash  # noqa: E402

INITIAL_MAGIC = 0xFCFB6D1BA7725C30
FINAL_MAGIC = 0xF4FA6F45970D41D8
RANGE_MAGIC = 0xEB97BF016553676B
HAS_CRC32 = 1
HAS_KEY_DIGEST = 2
M32 = 0xFFFFFFFF


def entry_hash(key):
    return struct.unpack('<Q', hashlib.sha1(key).digest()[:8])[0]


class Faults:
    def __init__(self):
        self.lines = []

    def add(self, name, text):
        self.lines.append('%s: %s' % (name, text))


def read_header(name, data, version, faults):
    """The key of a stream or sparse file, or None."""
    if len(data) < 24:
        faults.add(name, 'header shorter than 24 bytes')
        return None
    magic, ver, key_len, key_hash, _pad = struct.unpack_from('<QIIII', data, 0)
    if magic != INITIAL_MAGIC:
        faults.add(name, 'bad header magic %x' % magic)
        return None
    if ver != version:
        faults.add(name, 'version %d, want %d' % (ver, version))
        return None
    if len(data) < 24 + key_len:
        faults.add(name, 'key cut short')
        return None
    key = data[24:24 + key_len]
    if super_fast_hash(key) != key_hash:
        faults.add(name, 'key hash mismatch')
        return None
    return key


def end_record(name, data, offset, faults):
    if offset < 0 or offset + 24 > len(data):
        faults.add(name, 'end record outside the file at %d' % offset)
        return None
    magic, flags, crc, size, _pad = struct.unpack_from('<QIIiI', data, offset)
    if magic != FINAL_MAGIC:
        faults.add(name, 'bad end magic at %d' % offset)
        return None
    if size < 0:
        faults.add(name, 'negative stream size at %d' % offset)
        return None
    return flags, crc, size


def check_crc(name, what, payload, flags, crc, faults):
    if flags & HAS_CRC32 and zlib.crc32(payload) & M32 != crc:
        faults.add(name, '%s CRC-32 mismatch' % what)


def check_file0(name, data, faults):
    key = read_header(name, data, 5, faults)
    if key is None:
        return None
    k = len(key)
    rec0 = end_record(name, data, len(data) - 24, faults)
    if rec0 is None:
        return key
    flags0, crc0, s0 = rec0
    if not flags0 & HAS_KEY_DIGEST:
        faults.add(name, 'stream 0 record lacks the key digest flag')
    digest = 32 if flags0 & HAS_KEY_DIGEST else 0
    s1 = len(data) - k - s0 - digest - 72
    if s1 < 0:
        faults.add(name, 'stream sizes exceed the file')
        return key
    if len(data) != k + s0 + s1 + 72 + digest:
        faults.add(name, 'file size does not match the layout')
    rec1 = end_record(name, data, 24 + k + s1, faults)
    if rec1 is not None:
        flags1, crc1, size1 = rec1
        if size1 != 0:
            faults.add(name, 'stream 1 record size not 0')
        check_crc(name, 'stream 1', data[24 + k:24 + k + s1], flags1, crc1, faults)
    start0 = 48 + k + s1
    check_crc(name, 'stream 0', data[start0:start0 + s0], flags0, crc0, faults)
    if digest and data[start0 + s0:start0 + s0 + 32] != hashlib.sha256(key).digest():
        faults.add(name, 'key digest mismatch')
    return key


def check_file1(name, data, faults):
    key = read_header(name, data, 5, faults)
    if key is None:
        return None
    k = len(key)
    s2 = len(data) - k - 48
    rec = end_record(name, data, 24 + k + s2, faults)
    if rec is not None:
        flags, crc, size = rec
        if size != 0:
            faults.add(name, 'stream 2 record size not 0')
        check_crc(name, 'stream 2', data[24 + k:24 + k + s2], flags, crc, faults)
    return key


def check_sparse(name, data, faults):
    key = read_header(name, data, 9, faults)
    if key is None:
        return None
    at = 24 + len(key)
    spans = []
    while at < len(data):
        if at + 32 > len(data):
            faults.add(name, 'range header cut short at %d' % at)
            return key
        magic, offset, length, crc, _pad = struct.unpack_from('<QqqII', data, at)
        if magic != RANGE_MAGIC:
            faults.add(name, 'bad range magic at %d' % at)
            return key
        if length < 0 or at + 32 + length > len(data):
            faults.add(name, 'range data outside the file at %d' % at)
            return key
        payload = data[at + 32:at + 32 + length]
        if crc != 0 and zlib.crc32(payload) & M32 != crc:
            faults.add(name, 'range CRC-32 mismatch at %d' % at)
        spans.append((offset, offset + length))
        at += 32 + length
    spans.sort()
    for (a0, a1), (b0, _b1) in zip(spans, spans[1:]):
        if b0 < a1:
            faults.add(name, 'ranges overlap at sparse offset %d' % b0)
    return key


LIVE = re.compile(r'^([0-9a-f]{16})_([01s])$')
DOOMED = re.compile(r'^todelete_([0-9a-f]{16})_([01s])_([0-9]+)$')


INDEX_MAGIC = 0x656E74657220796F


def check_real_index(name, data, faults):
    if len(data) < 48:
        faults.add(name, 'index file shorter than 48 bytes')
        return
    payload_size, crc = struct.unpack_from('<II', data, 0)
    if payload_size != len(data) - 8:
        faults.add(name, 'payload size %d for a %d-byte file' % (payload_size, len(data)))
    if zlib.crc32(data[8:]) & M32 != crc:
        faults.add(name, 'index CRC-32 mismatch')
    magic, version, count, _size, reason = struct.unpack_from('<QIQQI', data, 8)
    if magic != INDEX_MAGIC:
        faults.add(name, 'bad index magic')
    if version not in (8, 9):
        faults.add(name, 'index version %d' % version)
    if reason > 3:
        faults.add(name, 'write reason %d' % reason)
    if len(data) != 48 + 24 * count:
        faults.add(name, '%d records do not fill %d bytes' % (count, len(data)))
        return
    hashes = set()
    for i in range(count):
        h, _time, packed = struct.unpack_from('<QqQ', data, 40 + 24 * i)
        if packed >= 1 << 38:
            faults.add(name, 'record %d size out of range' % i)
        hashes.add(h)
    if len(hashes) != count:
        faults.add(name, 'repeated entry hashes')


def check_index_dir(path, faults):
    for name in os.listdir(path):
        with open(os.path.join(path, name), 'rb') as f:
            data = f.read()
        if name == 'the-real-index':
            check_real_index('index-dir/' + name, data, faults)
        elif name != 'temp-index':
            faults.add('index-dir/' + name, 'unknown file')


def check_fake_index(name, data, faults):
    if len(data) != 24:
        faults.add(name, 'fake index is %d bytes, not 24' % len(data))
        return
    magic, version, zero, zero2, encrypted = struct.unpack('<QIIII', data)
    if magic != INITIAL_MAGIC:
        faults.add(name, 'bad fake index magic')
    if version not in (8, 9):
        faults.add(name, 'fake index version %d' % version)
    if zero and zero2:
        faults.add(name, 'both zero fields set')
    if encrypted not in (0, 1):
        faults.add(name, 'encryption flag %d' % encrypted)


def main(directory):
    faults = Faults()
    count = 0
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        count += 1
        if name == 'index-dir' and os.path.isdir(path):
            check_index_dir(path, faults)
            continue
        with open(path, 'rb') as f:
            data = f.read()
        if name == 'index':
            check_fake_index(name, data, faults)
            continue
        match = LIVE.match(name) or DOOMED.match(name)
        if not match:
            faults.add(name, 'not a simple-store file name')
            continue
        kind = match.group(2)
        if not data:
            # Emptied by a doom that ran after its store had gone; the next
            # open refuses it.
            continue
        if kind == '0':
            key = check_file0(name, data, faults)
        elif kind == '1':
            key = check_file1(name, data, faults)
        else:
            key = check_sparse(name, data, faults)
        if key is not None and '%016x' % entry_hash(key) != match.group(1):
            faults.add(name, 'name is not the hash of key %r' % key[:40])
    for line in faults.lines:
        print(line)
    if faults.lines:
        return 1
    print('ok %d' % count)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
