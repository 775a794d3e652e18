#!/usr/bin/env python3
"""Rebuilds the golden bytes with struct and checks them against the file."""
import struct
import sys


def header(name, flags):
    # num_bytes, version, interface_id, name, flags, trace_nonce,
    # request_id, payload (relative to its own field), interface ids,
    # creation time.
    return struct.pack('<6IQQQq', 56, 3, 0, name, flags, 0, 0, 56 - 32, 0, 0)


def string(text):
    data = text.encode()
    block = struct.pack('<II', len(data) + 8, len(data)) + data
    return block + b'\0' * (-len(block) % 8)


def id_array(ids):
    block = struct.pack('<II', 8 + 4 * len(ids), len(ids))
    block += struct.pack('<%dI' % len(ids), *ids)
    return block + b'\0' * (-len(block) % 8)


def pipe_control_closed(interface_id, reason=None):
    # Request {header, union {16, tag 0, pointer}}, then the member, then
    # the reason and its string; each pointer is relative to its field.
    data = struct.pack('<IIIIQ', 24, 0, 16, 0, 8)
    data += struct.pack('<IIIIQ', 24, 0, interface_id, 0, 8 if reason else 0)
    if reason:
        custom, text = reason
        data += struct.pack('<IIIIQ', 24, 0, custom, 0, 8) + string(text)
    return data


def control(tag, variant=None, present=True):
    # {24, 0, union {16 or 0, tag, pointer 8}}, then the variant struct.
    if not present:
        return struct.pack('<IIIIQ', 24, 0, 0, 0, 0)
    data = struct.pack('<IIIIQ', 24, 0, 16, tag, 8)
    if variant is None:
        return data + struct.pack('<II', 8, 0)
    return data + struct.pack('<IIQ', 16, 0, variant)


def native_struct(payload):
    # {24, 0, data pointer, handles 0}, then the byte array.
    return struct.pack('<IIQQ', 24, 0, 16, 0) + string_bytes(payload)


def string_bytes(data):
    block = struct.pack('<II', len(data) + 8, len(data)) + data
    return block + b'\0' * (-len(block) % 8)


def count(value):
    return struct.pack('<IIi4x', 16, 0, value)


def nest(inner, counts):
    # {24, 0, inner pointer, list pointer}, then the inner record, then the
    # list of pointers followed by the records they point to.
    data = b''
    inner_block = count(inner) if inner is not None else b''
    pointers = struct.pack('<II', 8 + 8 * len(counts), len(counts))
    for i in range(len(counts)):
        # From the i-th pointer past the later pointers and the records
        # before its own.
        pointers += struct.pack('<Q', 8 * (len(counts) - i) + 16 * i)
    data += struct.pack('<IIQQ', 24, 0, 16 if inner_block else 0,
                        8 + len(inner_block))
    return (data + inner_block + pointers +
            b''.join(count(c) for c in counts))


EXPECTED = {
    'header_v3_name5_flags1': header(5, 1),
    'string_empty': string(''),
    'string_hello': string('hello'),
    'interface_ids_3': id_array([1, 2, 3]),
    'pipe_control_closed_5': pipe_control_closed(5),
    'pipe_control_closed_0_reason_9_abc': pipe_control_closed(0, (9, 'abc')),
    'native_struct_12': native_struct(b'abcdefghijkl'),
    'run_flush_request': control(1),
    'run_version_reply_4': control(0, 4),
    'run_flush_reply': control(0, present=False),
    'run_or_close_version_7': control(0, 7),
    'run_or_close_idle_tracking_1500us': control(1, 1500),
    'run_or_close_ack': control(2),
    'nest_inner_7_counts_1_2': nest(7, [1, 2]),
    'nest_absent_no_counts': nest(None, []),
}


def main(path):
    found = {}
    for line in open(path):
        if line.startswith('#') or not line.strip():
            continue
        name, hexbytes = line.split()
        found[name] = hexbytes
    failed = False
    for name, data in EXPECTED.items():
        if found.get(name) != data.hex():
            print('%s: file %s, struct %s' % (name, found.get(name),
                                              data.hex()))
            failed = True
    assert len(EXPECTED['header_v3_name5_flags1']) == 56
    assert len(EXPECTED['pipe_control_closed_5']) == 48
    assert len(EXPECTED['pipe_control_closed_0_reason_9_abc']) == 88
    assert len(EXPECTED['native_struct_12']) == 24 + 24
    assert len(EXPECTED['nest_inner_7_counts_1_2']) == 24 + 16 + 24 + 32
    assert len(EXPECTED['nest_absent_no_counts']) == 24 + 8
    assert EXPECTED['run_flush_request'] == bytes.fromhex(
        '1800000000000000' '1000000001000000'
        '0800000000000000' '0800000000000000')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
