#!/usr/bin/env python3
"""Encodes a Strict-Transport-Security preload list into the compiled trie.

    make_preload_list.py LIST OUTPUT.cc VARIABLE BUILD_TIME_SECONDS

LIST holds one entry per line, "#" starting a comment:
    NAME [include_subdomains] [force_https]
Names are lower-case letters, digits, "-" and "."; the output defines the
StaticSecuritySource VARIABLE in namespace net, with an empty pin table
and the build and pin-list times both at BUILD_TIME_SECONDS (Unix time).

The trie is read from the end of a name towards its start. Each node holds
a common prefix and a dispatch table sorted by symbol; children are
written before their parents, so every child lies at a lower bit offset.
"""

import heapq
import sys

END_OF_STRING = 0
END_OF_TABLE = 127
ALPHABET = set("abcdefghijklmnopqrstuvwxyz0123456789-.")
UNIX_TO_1601_SECONDS = 11644473600


class BitWriter:
    def __init__(self):
        self.bits = []

    def write(self, value, count):
        for i in range(count - 1, -1, -1):
            self.bits.append((value >> i) & 1)

    def write_bits(self, text):
        self.bits.extend(int(c) for c in text)

    def position(self):
        return len(self.bits)

    def to_bytes(self):
        padded = self.bits + [0] * (-len(self.bits) % 8)
        out = bytearray()
        for i in range(0, len(padded), 8):
            byte = 0
            for bit in padded[i:i + 8]:
                byte = byte << 1 | bit
            out.append(byte)
        return bytes(out)


def size_code(n):
    if n == 0:
        return "00"
    if n in (1, 2, 3):
        return {1: "100", 2: "101", 3: "110"}[n]
    if n % 2 == 0:
        k = (n - 2) // 2
        return "011" + "1" * (k - 1) + "0"
    k = (n - 1) // 2
    return "111" + "1" * (k - 1) + "0"


def huffman(frequencies):
    """(tree bytes, {symbol: code text}); the root is the last pair."""
    heap = [(count, i, ("leaf", symbol))
            for i, (symbol, count) in enumerate(sorted(frequencies.items()))]
    heapq.heapify(heap)
    serial = len(heap)
    while len(heap) > 1:
        a = heapq.heappop(heap)
        b = heapq.heappop(heap)
        heapq.heappush(heap, (a[0] + b[0], serial, ("node", a[2], b[2])))
        serial += 1
    pairs, codes = [], {}

    def emit(node, prefix):
        if node[0] == "leaf":
            codes[node[1]] = prefix or "0"
            return 0x80 | node[1]
        left = emit(node[1], prefix + "0")
        right = emit(node[2], prefix + "1")
        pairs.append((left, right))
        return len(pairs) - 1

    root = heap[0][2]
    if root[0] == "leaf":  # one symbol only: give it a sibling
        pairs.append((0x80 | root[1], 0x80 | root[1]))
        codes[root[1]] = "0"
    else:
        emit(root, "")
    return bytes(b for pair in pairs for b in pair), codes


def parse_list(path):
    entries = {}
    for line in open(path, encoding="ascii"):
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        name = words[0].lower().rstrip(".")
        if not name or set(name) - ALPHABET:
            sys.exit("make_preload_list.py: bad name %r" % words[0])
        entries[name] = ("include_subdomains" in words[1:],
                         "force_https" in words[1:])
    return entries


def build_tree(entries):
    """Nested nodes over the reversed names: {char: subtree, None: flags}."""
    root = {}
    for name, flags in entries.items():
        node = root
        for char in reversed(name):
            node = node.setdefault(char, {})
        node[None] = flags
    return root


def collect_symbols(node, counts):
    # The prefix of a node is a chain of single-child nodes without entries.
    while len(node) == 1 and None not in node:
        (char, node), = node.items()
        counts[ord(char)] = counts.get(ord(char), 0) + 1
    for key, child in node.items():
        symbol = END_OF_STRING if key is None else ord(key)
        counts[symbol] = counts.get(symbol, 0) + 1
        if key is not None:
            collect_symbols(child, counts)
    counts[END_OF_TABLE] = counts.get(END_OF_TABLE, 0) + 1


def write_node(node, writer, codes):
    """Writes the node (children first) and returns its bit offset."""
    prefix = []
    while len(node) == 1 and None not in node:
        (char, node), = node.items()
        prefix.append(char)
    items = sorted(node.items(), key=lambda kv: -1 if kv[0] is None else ord(kv[0]))
    child_offsets = {}
    for key, child in items:
        if key is not None:
            child_offsets[key] = write_node(child, writer, codes)
    offset = writer.position()
    writer.write_bits(size_code(len(prefix)))
    for char in prefix:
        writer.write_bits(codes[ord(char)])
    previous = None
    for key, child in items:
        if key is None:
            writer.write_bits(codes[END_OF_STRING])
            include, force = child
            if include and force:
                writer.write(1, 1)
            else:
                writer.write(0, 1)
                writer.write(int(include), 1)
                writer.write(int(force), 1)
            continue
        writer.write_bits(codes[ord(key)])
        child_offset = child_offsets[key]
        if previous is None:
            distance = offset - child_offset
            width = distance.bit_length()
            writer.write(width, 5)
            writer.write(distance, width)
        else:
            distance = child_offset - previous
            if distance < 128:
                writer.write(0, 1)
                writer.write(distance, 7)
            else:
                width = max(distance.bit_length() - 8, 0)
                writer.write(1, 1)
                writer.write(width, 4)
                writer.write(distance, width + 8)
        previous = child_offset
    writer.write_bits(codes[END_OF_TABLE])
    return offset


def c_array(data):
    rows = []
    for start in range(0, len(data), 16):
        rows.append("    " + ", ".join("0x%02x" % b for b in data[start:start + 16]) + ",")
    return "\n".join(rows) or "    0,"


def main():
    list_path, output, variable, build_time = sys.argv[1:5]
    entries = parse_list(list_path)
    tree = build_tree(entries)
    counts = {}
    collect_symbols(tree, counts)
    counts.setdefault(END_OF_STRING, 1)
    tree_bytes, codes = huffman(counts)
    writer = BitWriter()
    root = write_node(tree, writer, codes)
    trie = writer.to_bytes()
    micros = (int(build_time) + UNIX_TO_1601_SECONDS) * 1000000
    name = variable
    with open(output, "w", encoding="ascii") as out:
        out.write("// Generated by make_preload_list.py from %s.\n" % list_path.split("/")[-1])
        out.write('#include "net/http/transport_security/transport_security_state_source.h"\n\n')
        out.write("namespace net {\nnamespace {\n\n")
        out.write("const uint8_t kHuffmanTree[] = {\n%s\n};\n" % c_array(tree_bytes))
        out.write("const uint8_t kTrie[] = {\n%s\n};\n\n" % c_array(trie))
        out.write("}  // namespace\n\n")
        out.write("extern const StaticSecuritySource %s;\n" % name)
        out.write("const StaticSecuritySource %s = {\n" % name)
        out.write("    kHuffmanTree, sizeof(kHuffmanTree), kTrie, sizeof(kTrie),\n")
        out.write("    %d, %d,\n" % (writer.position(), root))
        out.write("    %d, %d,\n" % (micros, micros))
        out.write("    nullptr, 0,\n};\n\n}  // namespace net\n")


if __name__ == "__main__":
    main()
