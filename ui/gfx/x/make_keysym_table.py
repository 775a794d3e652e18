#!/usr/bin/env python3
"""Writes the keysym -> UTF-16 unit rows of the X keysym definitions.

Usage: make_keysym_table.py <keysymdef.h> <output.inc>

Every keysym whose definition names its Unicode character, exact or
approximate (in parentheses), becomes one "{keysym, unit}," row, except the
Latin-1 keysyms (which equal their code points), the Unicode keysyms
(0x01000000 + code point) and the per-mille sign. The control, keypad and
dead keys are appended by hand in keysym_to_unicode.cc.
"""

import re
import sys

DEFINE = re.compile(
    r"#define XK_\w+\s+0x([0-9a-fA-F]+)\s*/\*\s*\(?U\+([0-9A-Fa-f]{4,6})")


def main():
    source, output = sys.argv[1], sys.argv[2]
    rows = []
    with open(source, encoding="utf-8") as header:
        for line in header:
            match = DEFINE.match(line)
            if not match:
                continue
            keysym = int(match.group(1), 16)
            unit = int(match.group(2), 16)
            if 0x20 <= keysym <= 0x7E or 0xA0 <= keysym <= 0xFF:
                continue
            if keysym & 0xFF000000 == 0x01000000 or keysym == 0x0AD5:
                continue
            if unit > 0xFFFF:
                continue
            rows.append("{0x%04X, 0x%04X}," % (keysym, unit))
    if not rows:
        sys.exit("no keysym definitions found in " + source)
    with open(output, "w", encoding="utf-8") as out:
        out.write("// Generated from %s by make_keysym_table.py.\n" % source)
        out.write("\n".join(rows) + "\n")


if __name__ == "__main__":
    main()
