#!/usr/bin/env python3
"""Turns res/messages.txt into the resource script's string table and the C++ table the
tests use, so the texts exist in one place only.

Usage: gen_catalogue.py <messages.txt> <string table .rc out> <C++ table .inc out>

The input is strict on purpose: a mistake in it stops the build instead of shipping a
wrong text. Outputs are rewritten only when their content changes, so an unchanged
catalogue does not trigger a rebuild."""
import sys

ESCAPES = {"r": "\r", "n": "\n", "t": "\t", "\\": "\\"}
# A string resource is counted in UTF-16 units; the dialogs load texts with LoadStringW.
MAX_UNITS = 4097


class CatalogueError(Exception):
    pass


def unescape(raw, where):
    out = []
    i = 0
    while i < len(raw):
        c = raw[i]
        if c == "\\":
            if i + 1 >= len(raw) or raw[i + 1] not in ESCAPES:
                raise CatalogueError(f"{where}: unknown escape near {raw[i:i + 2]!r}")
            out.append(ESCAPES[raw[i + 1]])
            i += 2
            continue
        if ord(c) < 0x20 or ord(c) == 0x7F:
            raise CatalogueError(f"{where}: control character U+{ord(c):04X} must be escaped")
        out.append(c)
        i += 1
    return "".join(out)


def parse(path):
    entries = {}
    current = None
    with open(path, encoding="utf-8", newline="") as f:
        data = f.read()
    if data.startswith("\ufeff"):
        raise CatalogueError(f"{path}: byte order mark not allowed")
    for number, line in enumerate(data.split("\n"), 1):
        where = f"{path}:{number}"
        if line.endswith("\r"):
            raise CatalogueError(f"{where}: CR line ending; write line breaks as \\r\\n")
        if line == "" or line.startswith("#"):
            continue
        if line != line.rstrip(" \u3000"):
            raise CatalogueError(f"{where}: trailing blank would be invisible")
        head, sep, raw = line.partition("\t")
        if not sep:
            raise CatalogueError(f"{where}: expected <number><TAB><text> or +<TAB><text>")
        if "\t" in raw:
            raise CatalogueError(f"{where}: a tab inside a text must be written as \\t")
        text = unescape(raw, where)
        if head == "+":
            if current is None:
                raise CatalogueError(f"{where}: continuation without a message")
            entries[current] += text
            continue
        if not head.isdigit() or head != str(int(head)):
            raise CatalogueError(f"{where}: bad message number {head!r}")
        current = int(head)
        if not 1 <= current <= 0xFFFF:
            raise CatalogueError(f"{where}: message number {current} out of range")
        if current in entries:
            raise CatalogueError(f"{where}: message {current} defined twice")
        entries[current] = text
    for key, text in entries.items():
        units = len(text.encode("utf-16-le")) // 2
        if units == 0:
            raise CatalogueError(f"{path}: message {key} is empty")
        if units > MAX_UNITS:
            raise CatalogueError(f"{path}: message {key} has {units} UTF-16 units (max {MAX_UNITS})")
    if not entries:
        raise CatalogueError(f"{path}: no messages")
    return dict(sorted(entries.items()))


def rc_literal(text):
    # A narrow literal: windres converts it from the script's code page (-c 65001). A wide
    # L"" literal would take the UTF-8 bytes one by one instead.
    out = []
    for c in text:
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('""')
        elif c == "\r":
            out.append("\\r")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        else:
            out.append(c)
    return '"' + "".join(out) + '"'


def cpp_literal(text):
    # Pure ASCII with universal character names: independent of the compiler's input charset.
    out = []
    for c in text:
        code = ord(c)
        if c == "\\":
            out.append("\\\\")
        elif c == '"':
            out.append('\\"')
        elif c == "\r":
            out.append("\\r")
        elif c == "\n":
            out.append("\\n")
        elif c == "\t":
            out.append("\\t")
        elif code < 0x80:
            out.append(c)
        elif code <= 0xFFFF:
            out.append(f"\\u{code:04X}")
        else:
            out.append(f"\\U{code:08X}")
    return 'L"' + "".join(out) + '"'


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8", newline="") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(content)


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    source, rc_out, inc_out = argv[1:]
    try:
        entries = parse(source)
    except (CatalogueError, UnicodeDecodeError) as e:
        print(f"gen_catalogue: {e}", file=sys.stderr)
        return 1
    rc = ["// Generated from res/messages.txt by res/gen_catalogue.py. Do not edit.",
          "LANGUAGE LANG_JAPANESE, SUBLANG_DEFAULT", "STRINGTABLE", "BEGIN"]
    rc += [f"    {key}, {rc_literal(text)}" for key, text in entries.items()]
    rc += ["END", ""]
    inc = ["// Generated from res/messages.txt by res/gen_catalogue.py. Do not edit.",
           "// Entries of CatalogueEntry in ascending id order."]
    inc += [f"{{{key}u, {cpp_literal(text)}}}," for key, text in entries.items()]
    inc += [""]
    write_if_changed(rc_out, "\n".join(rc))
    write_if_changed(inc_out, "\n".join(inc))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
