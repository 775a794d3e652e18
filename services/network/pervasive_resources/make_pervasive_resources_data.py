#!/usr/bin/env python3
"""Compresses the pervasive-resource list with the zstd tool and writes it
as a C++ byte array for the checker to decompress at first use.

Usage: make_pervasive_resources_data.py ZSTD LIST OUTPUT
"""

import subprocess
import sys


def main():
    zstd, source, output = sys.argv[1:4]
    compressed = subprocess.run(
        [zstd, "-19", "-q", "-c", "--no-progress", source],
        check=True, stdout=subprocess.PIPE).stdout
    rows = []
    for start in range(0, len(compressed), 16):
        chunk = compressed[start:start + 16]
        rows.append("    " + ", ".join(str(b) for b in chunk) + ",")
    with open(output, "w") as out:
        out.write("// Generated from pervasive_resources.txt. Do not edit.\n")
        out.write("constexpr unsigned char kPervasiveResourcesData[] = {\n")
        out.write("\n".join(rows) + "\n};\n")


if __name__ == "__main__":
    main()
