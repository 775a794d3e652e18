#!/usr/bin/env python3
"""Writes the keysym -> UTF-16 unit rows of the X keysym definitions.

Usage: make_keysym_table.py <keysymdef.h> <output.inc>

Every keysym whose definition names its Unicode character, exact or
approximate (in parentheses), becomes one "{keysym, unit}," row, except the
Latin-1 keysyms (which equal their code points), the Unicode keysyms
(0x01000000 + code point), the per-mille sign and the Hangul letters
0x0EA1-0x0EFA. The table is a fixed set of 733 rows: the Hangul letters only
gained their Unicode notes in later releases of the definitions, so rows for
them would make the table (and the text that those keys type) depend on the
version of the installed header. The control, keypad and dead keys are
appended by hand in keysym_to_unicode.cc.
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
            if 0x0EA1 <= keysym <= 0x0EFA:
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
