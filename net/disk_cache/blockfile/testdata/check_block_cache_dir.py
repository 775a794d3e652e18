#!/usr/bin/env python3
"""Checks a block-file cache directory against the on-disk format: the
index header and its hash table, the block files' headers and allocation
bitmaps, entry and rankings records with their self hashes, bucket
placement, the links of the five eviction lists and the statistics record.
Written from the format tables alone; it shares no code with the store.

Usage: check_block_cache_dir.py DIR [--cells N] [--clean]
  --cells N  the hash table must have N cells
  --clean    the store must have been closed cleanly (crash flag 0)

Prints "ok <entries> entries" and exits 0, or prints one line per fault and
exits 1."""

import os
import struct
import sys

# The shared SuperFastHash, beside the stores' directories (imported without
# leaving compiled files in the source tree).
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "testdata"))
from super_fast_hash import super_fast_hash  # noqa: E402

INDEX_MAGIC = 0xC103CAC3
INDEX_VERSION = 0x30000
INDEX_HEADER_SIZE = 368
BLOCK_MAGIC = 0xC104CAC3
BLOCK_VERSION = 0x20000
BLOCK_HEADER_SIZE = 8192
BITMAP_WORDS = 2028
MAX_BLOCKS = BITMAP_WORDS * 32
STATS_SIGNATURE = 0xF01427E0
STATS_SIZE = 296
ENTRY_SIZE = 256
RANKINGS_SIZE = 36
BLOCK_SIZES = {1: 36, 2: 256, 3: 1024, 4: 4096}
# Free tail length of a nibble of the allocation bitmap, by nibble value.
FREE_TAIL = [4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0]
LISTS = 5


class Address:
    def __init__(self, value):
        self.value = value

    @property
    def initialized(self):
        return bool(self.value & 0x80000000)

    @property
    def file_type(self):
        return (self.value >> 28) & 7

    @property
    def is_external(self):
        return self.initialized and self.file_type == 0

    @property
    def file_number(self):
        if self.is_external:
            return self.value & 0x0FFFFFFF
        return (self.value >> 16) & 0xFF

    @property
    def blocks(self):
        return ((self.value >> 24) & 3) + 1

    @property
    def first_block(self):
        return self.value & 0xFFFF

    def problem(self):
        """Why the address is invalid, or None."""
        if not self.initialized:
            return None if self.value == 0 else "uninitialized but not 0"
        if self.file_type in (5, 6, 7):
            return "file type %d is never used" % self.file_type
        if not self.is_external and self.value & 0x0C000000:
            return "reserved bits set"
        if self.is_external and self.file_number == 0:
            return "external file number 0"
        return None

    def __str__(self):
        return "0x%08x" % self.value


class Checker:
    def __init__(self, directory):
        self.dir = directory
        self.faults = []
        self.block_files = {}
        # Blocks each record or stream claims: (file, block) -> what.
        self.claimed = {}
        self.runs = {}

    def fault(self, text):
        self.faults.append(text)

    def read_file(self, name):
        with open(os.path.join(self.dir, name), "rb") as f:
            return f.read()

    # Block files.

    def load_block_file(self, number):
        if number in self.block_files:
            return self.block_files[number]
        name = "data_%d" % number
        try:
            data = self.read_file(name)
        except OSError:
            self.fault("%s: missing" % name)
            self.block_files[number] = None
            return None
        if len(data) < BLOCK_HEADER_SIZE:
            self.fault("%s: %d bytes, shorter than its header" % (name, len(data)))
            self.block_files[number] = None
            return None
        (magic, version, this_file, next_file, block_size, entries,
         room) = struct.unpack_from("<IIhhiii", data, 0)
        empty = struct.unpack_from("<4i", data, 24)
        updating = struct.unpack_from("<i", data, 56)[0]
        bitmap = struct.unpack_from("<%dI" % BITMAP_WORDS, data, 80)
        info = {"name": name, "data": data, "block_size": block_size,
                "entries": entries, "room": room, "next": next_file,
                "bitmap": bitmap}
        if magic != BLOCK_MAGIC or version != BLOCK_VERSION:
            self.fault("%s: magic %08x version %08x" % (name, magic, version))
        if this_file != number:
            self.fault("%s: names itself file %d" % (name, this_file))
        if block_size not in BLOCK_SIZES.values():
            self.fault("%s: block size %d" % (name, block_size))
        if updating != 0:
            self.fault("%s: an update was left in progress" % name)
        if room < 0 or room > MAX_BLOCKS:
            self.fault("%s: room for %d blocks" % (name, room))
        elif len(data) < BLOCK_HEADER_SIZE + room * block_size:
            self.fault("%s: %d bytes for %d blocks of %d" %
                       (name, len(data), room, block_size))
        # The free-run counters follow from the bitmap.
        counted = [0, 0, 0, 0]
        for nibble_start in range(0, max(0, min(room, MAX_BLOCKS)), 4):
            word = bitmap[nibble_start // 32]
            nibble = (word >> (nibble_start % 32)) & 0xF
            tail = FREE_TAIL[nibble]
            if tail:
                counted[tail - 1] += 1
        if list(empty) != counted:
            self.fault("%s: free-run counters %s, the bitmap gives %s" %
                       (name, list(empty), counted))
        for block in range(max(0, room), MAX_BLOCKS):
            if bitmap[block // 32] >> (block % 32) & 1:
                self.fault("%s: block %d in use beyond the room" % (name, block))
                break
        self.block_files[number] = info
        return info

    def block_record(self, address, expected_type, what):
        """The bytes of a block run, after checking it and claiming it."""
        problem = address.problem()
        if problem:
            self.fault("%s at %s: %s" % (what, address, problem))
            return None
        if address.is_external or not address.initialized:
            self.fault("%s at %s: not in a block file" % (what, address))
            return None
        if expected_type is not None and address.file_type != expected_type:
            self.fault("%s at %s: file type %d, not %d" %
                       (what, address, address.file_type, expected_type))
            return None
        info = self.load_block_file(address.file_number)
        if info is None:
            return None
        size = info["block_size"]
        if BLOCK_SIZES.get(address.file_type) != size:
            self.fault("%s at %s: type %d in a file of %d-byte blocks" %
                       (what, address, address.file_type, size))
            return None
        first, count = address.first_block, address.blocks
        if first % 4 + count > 4:
            self.fault("%s at %s: the run crosses a nibble" % (what, address))
        if first + count > info["room"]:
            self.fault("%s at %s: beyond the file's room" % (what, address))
            return None
        key = (address.file_number, first)
        if key in self.runs:
            if self.runs[key] != (count, what):
                self.fault("%s at %s: the same run as %s" %
                           (what, address, self.runs[key][1]))
            return info["data"][BLOCK_HEADER_SIZE + first * size:
                                BLOCK_HEADER_SIZE + (first + count) * size]
        self.runs[key] = (count, what)
        for block in range(first, first + count):
            owner = self.claimed.get((address.file_number, block))
            if owner:
                self.fault("%s at %s: block %d also holds %s" %
                           (what, address, block, owner))
            self.claimed[(address.file_number, block)] = what
            if not info["bitmap"][block // 32] >> (block % 32) & 1:
                self.fault("%s at %s: block %d is free in the bitmap" %
                           (what, address, block))
        start = BLOCK_HEADER_SIZE + first * size
        return info["data"][start:start + count * size]

    def check_allocations(self):
        """Every used block belongs to a record, and the run counts agree."""
        for number, info in sorted(self.block_files.items()):
            if info is None:
                continue
            runs = sum(1 for (f, _) in self.runs if f == number)
            if runs != info["entries"]:
                self.fault("%s: %d runs counted, %d found" %
                           (info["name"], info["entries"], runs))
            bitmap = info["bitmap"]
            for block in range(min(info["room"], MAX_BLOCKS)):
                if bitmap[block // 32] >> (block % 32) & 1 and \
                        (number, block) not in self.claimed:
                    self.fault("%s: block %d in use by nothing" %
                               (info["name"], block))
                    break

    def storage(self, address, size, what):
        """The bytes of a stream or key of `size` bytes at `address`."""
        if address.value == 0:
            if size:
                self.fault("%s: %d bytes without storage" % (what, size))
            return b""
        if address.is_external:
            problem = address.problem()
            if problem:
                self.fault("%s at %s: %s" % (what, address, problem))
                return None
            name = "f_%06x" % address.file_number
            try:
                data = self.read_file(name)
            except OSError:
                self.fault("%s: external file %s missing" % (what, name))
                return None
            self.external_files.add(name)
            if len(data) < size:
                self.fault("%s: %s holds %d of %d bytes" %
                           (what, name, len(data), size))
            return data[:size]
        data = self.block_record(address, None, what)
        if data is None:
            return None
        if len(data) < size:
            self.fault("%s at %s: %d blocks for %d bytes" %
                       (what, address, address.blocks, size))
        return data[:size]

    # Records.

    def check_self_hash(self, record, covered, what):
        stored = struct.unpack_from("<I", record, covered)[0]
        if stored != 0 and stored != super_fast_hash(record[:covered]):
            self.fault("%s: self hash %08x does not match" % (what, stored))

    def check_entry(self, address, cell):
        what = "entry %s" % address
        record = self.block_record(address, 2, what)
        if record is None:
            return None
        (key_hash, next_addr, rankings_addr, reuse, refetch, state,
         created, key_len, long_key) = struct.unpack_from("<IIIiiiqiI", record, 0)
        sizes = struct.unpack_from("<4i", record, 40)
        streams = struct.unpack_from("<4I", record, 56)
        flags = struct.unpack_from("<I", record, 72)[0]
        self.check_self_hash(record, 92, what)
        if state not in (0, 1, 2):
            self.fault("%s: state %d" % (what, state))
        if key_len < 0:
            self.fault("%s: key length %d" % (what, key_len))
            return next_addr
        if key_len <= 927:
            blocks = 1 if key_len < 160 else 2 + (key_len - 160) // 256
            if address.blocks != blocks or long_key != 0:
                self.fault("%s: a %d-byte key in %d blocks, separate storage %08x" %
                           (what, key_len, address.blocks, long_key))
            key = record[96:96 + key_len]
            if len(record) <= 96 + key_len or record[96 + key_len] != 0:
                self.fault("%s: inline key without its terminator" % what)
        else:
            if address.blocks != 1:
                self.fault("%s: a separate key but %d record blocks" %
                           (what, address.blocks))
            key_address = Address(long_key)
            key = self.storage(key_address, key_len + 1, what + " key")
            if key is not None:
                if key_address.is_external:
                    length = os.path.getsize(os.path.join(
                        self.dir, "f_%06x" % key_address.file_number))
                    if length != key_len + 1:
                        self.fault("%s: key file of %d bytes for a %d-byte key" %
                                   (what, length, key_len))
                if len(key) == key_len + 1 and key[key_len] != 0:
                    self.fault("%s: separate key without its terminator" % what)
                key = key[:key_len]
        if key is not None and super_fast_hash(key) != key_hash:
            self.fault("%s: key hash %08x, the key gives %08x" %
                       (what, key_hash, super_fast_hash(key)))
        if key_hash & self.mask != cell:
            self.fault("%s: hash %08x in cell %d" % (what, key_hash, cell))
        if sizes[3] != 0 or streams[3] != 0:
            self.fault("%s: the reserved fourth stream is used" % what)
        for index in range(3):
            if sizes[index] < 0:
                self.fault("%s: stream %d of %d bytes" % (what, index, sizes[index]))
                continue
            self.storage(Address(streams[index]), sizes[index],
                         "%s stream %d" % (what, index))
        if flags & ~3:
            self.fault("%s: flags %08x" % (what, flags))
        node = self.check_rankings_node(Address(rankings_addr), what)
        if node is not None and node["entry"] != address.value:
            self.fault("%s: its rankings node ranks %08x" % (what, node["entry"]))
        self.entries[address.value] = rankings_addr
        return next_addr

    def check_rankings_node(self, address, what):
        if address.value in self.nodes:
            return self.nodes[address.value]
        if not address.initialized or address.file_type != 1 or \
                address.blocks != 1 or address.value & 0x0C000000:
            self.fault("%s: rankings address %s" % (what, address))
            return None
        record = self.block_record(address, 1, "rankings %s" % address)
        if record is None:
            return None
        _, _, next_addr, prev_addr, entry, mark = struct.unpack_from(
            "<qqIIIi", record, 0)
        self.check_self_hash(record, 32, "rankings %s" % address)
        node = {"next": next_addr, "prev": prev_addr, "entry": entry,
                "mark": mark}
        self.nodes[address.value] = node
        return node

    # Index.

    def check(self, expected_cells, clean):
        try:
            index = self.read_file("index")
        except OSError:
            self.fault("index: missing")
            return 0
        if len(index) < INDEX_HEADER_SIZE:
            self.fault("index: %d bytes" % len(index))
            return 0
        (magic, version, num_entries, _, last_file, this_id, stats_addr,
         table_len, crash, experiment) = struct.unpack_from("<IIiiiiIiii", index, 0)
        num_bytes = struct.unpack_from("<q", index, 48)[0]
        if magic != INDEX_MAGIC or version != INDEX_VERSION:
            self.fault("index: magic %08x version %08x" % (magic, version))
            return 0
        if table_len <= 0 or table_len & 0xFFFF:
            self.fault("index: table length %d" % table_len)
            return 0
        if expected_cells is not None and table_len != expected_cells:
            self.fault("index: %d cells, expected %d" % (table_len, expected_cells))
        if len(index) < INDEX_HEADER_SIZE + 4 * table_len:
            self.fault("index: %d bytes for %d cells" % (len(index), table_len))
            return 0
        if this_id == 0:
            self.fault("index: run id 0")
        if clean and crash != 0:
            self.fault("index: crash flag %d after a clean close" % crash)
        if experiment in (3, 4):
            self.fault("index: experiment %d" % experiment)
        if num_bytes < 0:
            self.fault("index: %d stored bytes" % num_bytes)
        self.mask = table_len - 1
        self.entries = {}
        self.nodes = {}
        self.external_files = set()

        cells = struct.unpack_from("<%dI" % table_len, index, INDEX_HEADER_SIZE)
        for cell, first in enumerate(cells):
            address = first
            steps = 0
            while address:
                if address in self.entries:
                    self.fault("cell %d: entry %08x is chained twice" % (cell, address))
                    break
                steps += 1
                if steps > 1 << 20:
                    self.fault("cell %d: endless chain" % cell)
                    break
                address = self.check_entry(Address(address), cell)
                if address is None:
                    break
        if len(self.entries) != num_entries:
            self.fault("index: %d entries counted, %d chained" %
                       (num_entries, len(self.entries)))

        self.check_lists(index)
        self.check_stats(Address(stats_addr))
        for name in os.listdir(self.dir):
            if name.startswith("f_") and name not in self.external_files:
                number = int(name[2:], 16)
                if number > last_file:
                    self.fault("%s: beyond the last external file %d" %
                               (name, last_file))
        self.check_allocations()
        return len(self.entries)

    def check_lists(self, index):
        sizes = struct.unpack_from("<5i", index, 268)
        heads = struct.unpack_from("<5I", index, 288)
        tails = struct.unpack_from("<5I", index, 308)
        pending = struct.unpack_from("<I", index, 328)[0]
        if pending != 0:
            self.fault("lists: a change of node %08x was left pending" % pending)
        on_list = {}
        for lst in range(LISTS):
            what = "list %d" % lst
            if heads[lst] == 0 or tails[lst] == 0:
                if heads[lst] != tails[lst]:
                    self.fault("%s: head %08x, tail %08x" % (what, heads[lst], tails[lst]))
                if sizes[lst] != 0:
                    self.fault("%s: empty with size %d" % (what, sizes[lst]))
                continue
            previous = None
            address = heads[lst]
            count = 0
            while True:
                node = self.check_rankings_node(Address(address), what)
                if node is None:
                    break
                if address in on_list:
                    self.fault("%s: node %08x also on list %d" %
                               (what, address, on_list[address]))
                    break
                on_list[address] = lst
                count += 1
                expected_prev = address if previous is None else previous
                if node["prev"] != expected_prev:
                    self.fault("%s: node %08x points back to %08x, not %08x" %
                               (what, address, node["prev"], expected_prev))
                if node["entry"] and self.entries.get(node["entry"]) != address:
                    self.fault("%s: node %08x ranks %08x, which ranks elsewhere" %
                               (what, address, node["entry"]))
                if node["next"] == address:
                    break
                previous, address = address, node["next"]
            if address != tails[lst]:
                self.fault("%s: ends at %08x, the tail is %08x" %
                           (what, address, tails[lst]))
            if count != sizes[lst]:
                self.fault("%s: %d nodes, size %d" % (what, count, sizes[lst]))
        for entry, node in self.entries.items():
            if node not in on_list:
                self.fault("entry %08x: its rankings node %08x is on no list" %
                           (entry, node))

    def check_stats(self, address):
        if address.value == 0:
            return
        record = self.storage(address, STATS_SIZE, "statistics")
        if record is None or len(record) < STATS_SIZE:
            return
        signature, size = struct.unpack_from("<II", record, 0)
        if signature != STATS_SIGNATURE or size != STATS_SIZE:
            self.fault("statistics: signature %08x size %d" % (signature, size))
        counts = struct.unpack_from("<28i", record, 8)
        if any(c < 0 for c in counts):
            self.fault("statistics: negative size counts %s" % list(counts))


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    directory = argv[1]
    expected_cells = None
    clean = False
    i = 2
    while i < len(argv):
        if argv[i] == "--cells":
            expected_cells = int(argv[i + 1])
            i += 2
        elif argv[i] == "--clean":
            clean = True
            i += 1
        else:
            print("unknown argument %s" % argv[i])
            return 2
    checker = Checker(directory)
    entries = checker.check(expected_cells, clean)
    if checker.faults:
        for fault in checker.faults:
            print(fault)
        return 1
    print("ok %d entries" % entries)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
