#!/usr/bin/env python3
"""Compiles a public suffix list into the byte graph the registry lookup walks.

Usage: make_suffix_graph.py INPUT.dat OUTPUT.inc [ARRAY_NAME]

Every rule becomes a key, its text written backwards, ending in a value:
bit 1 for an exception ("!") rule, bit 2 for a wildcard ("*.") rule, bit 4
for a rule of the private section. Internationalised labels are stored in
their ASCII ("xn--") form, as canonical hosts carry them.

The keys form a trie that is then minimised (equal subgraphs shared) into an
acyclic automaton, whose nodes are written as

  node        = label-character... (last one | 0x80) offset-list
              | label-character... value-byte
  value-byte  = 0x80 | value                  (0x80..0x9F)
  offset-list = offset... (last one | 0x80)

Offsets count forward: the first from the list's first byte to the first
child, each further one from the previous child. An offset takes one byte
(value < 64), two bytes (0x40 | high 5 bits, low 8 bits) or three bytes
(0x60 | high 5 bits, 16 more bits). The root's offset list starts the array.
The output is checked by walking every key back out of the bytes.
"""

import sys

EXCEPTION = 1
WILDCARD = 2
PRIVATE = 4


def to_ascii_label(label):
    if label.isascii():
        return label.lower()
    return "xn--" + label.lower().encode("punycode").decode("ascii")


def read_rules(path):
    """Returns {key: value} with keys already reversed."""
    rules = {}
    private = False
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if "===BEGIN PRIVATE DOMAINS===" in line:
                private = True
            if not line or line.startswith("//"):
                continue
            rule = line.split()[0]
            kind = 0
            if rule.startswith("!"):
                kind, rule = EXCEPTION, rule[1:]
            elif rule.startswith("*."):
                kind, rule = WILDCARD, rule[2:]
            if "*" in rule or "!" in rule or not rule:
                raise SystemExit("unsupported rule: " + line)
            name = ".".join(to_ascii_label(l) for l in rule.split("."))
            if not all(0x20 <= ord(c) <= 0x7E for c in name):
                raise SystemExit("rule is not printable ASCII: " + line)
            value = kind | (PRIVATE if private else 0)
            key = name[::-1]
            if key in rules:
                old = rules[key]
                # "foo" and "*.foo" together: the wildcard covers its base.
                # The pair counts as private only when both rules are.
                kinds = (old | value) & (EXCEPTION | WILDCARD)
                value = kinds | (old & value & PRIVATE)
            rules[key] = value
    return rules


class Node:
    """A trie node: one character (or, for a terminal, a value)."""

    __slots__ = ("char", "value", "children")

    def __init__(self, char=None, value=None):
        self.char = char
        self.value = value
        self.children = []


def build_trie(rules):
    root = Node()
    index = {}
    for key in sorted(rules):
        node, path = root, ""
        for c in key:
            path += c
            child = index.get(path)
            if child is None:
                child = Node(char=c)
                node.children.append(child)
                index[path] = child
            node = child
        node.children.append(Node(value=rules[key]))
    return root


def minimise(root):
    """Shares equal subgraphs; returns the root of the automaton."""
    canonical = {}

    def visit(node):
        node.children = [visit(c) for c in node.children]
        signature = (node.char, node.value,
                     tuple(sorted(id(c) for c in node.children)))
        return canonical.setdefault(signature, node)

    root.children = [visit(c) for c in root.children]
    return root


class Label:
    """An encoded node: a run of characters, or one value byte."""

    __slots__ = ("chars", "value", "children")

    def __init__(self, chars, value, children):
        self.chars = chars
        self.value = value
        self.children = children


def join_chains(root):
    """Merges single-child, single-parent runs into multi-character labels."""
    parents = {}

    def count(node, seen):
        for c in node.children:
            parents[id(c)] = parents.get(id(c), 0) + 1
            if id(c) not in seen:
                seen.add(id(c))
                count(c, seen)

    count(root, set())
    made = {}

    def label_of(node):
        if id(node) in made:
            return made[id(node)]
        if node.value is not None:
            result = Label("", node.value, [])
        else:
            chars, current = node.char, node
            while (len(current.children) == 1 and
                   current.children[0].value is None and
                   parents[id(current.children[0])] == 1):
                current = current.children[0]
                chars += current.char
            result = Label(chars, None,
                           [label_of(c) for c in current.children])
        made[id(node)] = result
        return result

    return [label_of(c) for c in root.children]


def offset_bytes(value, last):
    flag = 0x80 if last else 0
    if value < 0x40:
        return [flag | value]
    if value < 0x2000:
        return [flag | 0x40 | (value >> 8), value & 0xFF]
    if value < 0x200000:
        return [flag | 0x60 | (value >> 16), (value >> 8) & 0xFF, value & 0xFF]
    raise SystemExit("suffix graph too large")


def encode_list(children, front, where):
    """The offset list for `children` when it is to end at distance `front`
    from the array's end; `where` maps labels to their distance."""
    targets = sorted((where[id(c)] for c in children), reverse=True)
    length = len(children)
    while True:
        data = []
        start = front + length  # distance of the list's first byte
        previous = start
        for i, target in enumerate(targets):
            data += offset_bytes(previous - target, i == len(targets) - 1)
            previous = target
        if len(data) == length:
            return data
        length = len(data)


def encode(roots):
    """Writes the labels back to front, children before parents."""
    out = []  # reversed bytes
    where = {}  # id(label) -> distance of its first byte from the end

    def node_bytes(label):
        if label.value is not None:
            return [0x80 | label.value]
        chars = [ord(c) for c in label.chars]
        if len(label.children) == 1 and label.children[0].value is not None:
            return chars + [0x80 | label.children[0].value]
        return chars[:-1] + [chars[-1] | 0x80] + \
            encode_list(label.children, len(out), where)

    def write(label):
        if id(label) in where:
            return
        inline_value = (len(label.children) == 1 and
                        label.children[0].value is not None)
        if not inline_value:
            for child in label.children:
                write(child)
        data = node_bytes(label)
        out.extend(reversed(data))
        where[id(label)] = len(out)

    for label in roots:
        write(label)
    out.extend(reversed(encode_list(roots, len(out), where)))
    return bytes(reversed(out))


def lookup(graph, key):
    """Walks `key` through the bytes as the C++ reader does; the value of
    the key, or None."""
    pos, at_char = 0, False

    def children(list_pos):
        child = list_pos
        p = list_pos
        while True:
            b = graph[p]
            if b & 0x60 == 0x60:
                offset, width = ((b & 0x1F) << 16) | (graph[p + 1] << 8) | \
                    graph[p + 2], 3
            elif b & 0x60 == 0x40:
                offset, width = ((b & 0x1F) << 8) | graph[p + 1], 2
            else:
                offset, width = b & 0x3F, 1
            child += offset
            yield child
            if b & 0x80:
                return
            p += width

    for c in map(ord, key):
        if at_char:
            if graph[pos] & 0x7F != c:
                return None
            at_char = not graph[pos] & 0x80
            pos += 1
        else:
            for child in children(pos):
                if graph[child] & 0x7F == c:
                    at_char = not graph[child] & 0x80
                    pos = child + 1
                    break
            else:
                return None
    if at_char:
        return graph[pos] & 0x1F if 0x80 <= graph[pos] <= 0x9F else None
    for child in children(pos):
        if 0x80 <= graph[child] <= 0x9F:
            return graph[child] & 0x1F
    return None


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit(__doc__)
    name = argv[3] if len(argv) == 4 else "kSuffixGraph"
    rules = read_rules(argv[1])
    graph = encode(join_chains(minimise(build_trie(rules))))
    for key, value in rules.items():
        if lookup(graph, key) != value:
            raise SystemExit("suffix graph self-check failed for " + key[::-1])

    lines = ["// Generated by make_suffix_graph.py from %d rules; do not edit."
             % len(rules),
             "constexpr unsigned char %s[%d] = {" % (name, len(graph))]
    for i in range(0, len(graph), 16):
        lines.append("  " + ", ".join("0x%02x" % b for b in graph[i:i + 16]) +
                     ",")
    lines.append("};")
    text = "\n".join(lines) + "\n"
    try:
        with open(argv[2], encoding="ascii") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(argv[2], "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main(sys.argv)
