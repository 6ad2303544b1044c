#!/usr/bin/env python3
"""Turns Windows code-page definition files (C_<n>.NLS) into C++ tables.

Where the data comes from: the NLS code-page files are Windows' own table
format. Debian's `wine64` package (through `libwine`) installs the same files
in /usr/share/wine/nls/ as c_<n>.nls. Their layout:

  header, 13 little-endian 16-bit words:
    size of the header in words (13), code page, maximum character size (1/2),
    default character, Unicode default character, translation of the Unicode
    default character, translation of the default character, six words of
    lead-byte ranges
  offset in words from here to the Unicode-to-bytes table
  256 words: byte to Unicode
  1 word: glyph table present; if non-zero, 256 words of glyphs follow
  1 word: number of double-byte ranges (non-zero for double-byte pages); if
    non-zero, 256 words of offsets (one per lead byte, 0 for a non-lead byte)
    counted in words from the start of that offset table, each pointing at
    256 words of trail byte to Unicode
  Unicode-to-bytes table: 65536 entries, bytes for single-byte pages, words
    (lead << 8 | trail, or a single byte) for double-byte pages

Regenerate (after `apt-get install wine64`):
  python3 tools/nls_to_tables.py /usr/share/wine/nls codepage/generated/code_page_tables.cpp
"""

import struct
import sys
from pathlib import Path

CODE_PAGES = [874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258]


def words(data, offset, count):
    return list(struct.unpack_from(f"<{count}H", data, offset * 2))


def parse_nls(path):
    data = path.read_bytes()
    header = words(data, 0, 13)
    header_size, code_page, max_char_size, default_char, unicode_default = header[:5]
    pos = header_size
    unicode_table_start = pos + data[pos * 2] + data[pos * 2 + 1] * 256 + 1
    pos += 1
    bytes_to_unicode = words(data, pos, 256)
    pos += 256
    if words(data, pos, 1)[0]:
        pos += 256
    pos += 1
    dbcs_ranges = words(data, pos, 1)[0]
    pos += 1
    lead_subtables = {}
    if dbcs_ranges:
        offsets = words(data, pos, 256)
        for lead, offset in enumerate(offsets):
            if offset:
                lead_subtables[lead] = words(data, pos + offset, 256)
    if max_char_size == 1:
        unicode_to_bytes = list(data[unicode_table_start * 2: unicode_table_start * 2 + 65536])
    else:
        unicode_to_bytes = words(data, unicode_table_start, 65536)
    if len(unicode_to_bytes) != 65536:
        raise ValueError(f"{path}: truncated Unicode-to-bytes table")
    return {
        "code_page": code_page,
        "max_char_size": max_char_size,
        "default_char": default_char,
        "unicode_default": unicode_default,
        "bytes_to_unicode": bytes_to_unicode,
        "lead_subtables": lead_subtables,
        "unicode_to_bytes": unicode_to_bytes,
    }


def ascii_is_identity(cp):
    if any(lead < 0x80 for lead in cp["lead_subtables"]):
        return False
    return all(cp["bytes_to_unicode"][b] == b and cp["unicode_to_bytes"][b] == b for b in range(0x80))


def c_array(type_name, name, values, per_line=16):
    width = 4 if type_name == "std::uint16_t" else 2
    lines = []
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(f"0x{v:0{width}X}" for v in values[i:i + per_line]) + ",")
    return f"const {type_name} {name}[{len(values)}] = {{\n" + "\n".join(lines) + "\n};\n"


def emit_code_page(cp):
    n = cp["code_page"]
    out = [f"// Code page {n}\n"]
    out.append(c_array("std::uint16_t", f"kBytes{n}", cp["bytes_to_unicode"]))
    double_byte = cp["max_char_size"] == 2
    if double_byte:
        leads = sorted(cp["lead_subtables"])
        lead_index = [0] * 256
        pairs = []
        for i, lead in enumerate(leads):
            lead_index[lead] = i + 1
            pairs += cp["lead_subtables"][lead]
        out.append(c_array("std::uint8_t", f"kLeads{n}", lead_index))
        out.append(c_array("std::uint16_t", f"kPairs{n}", pairs))
    blocks, block_index = [], []
    table = cp["unicode_to_bytes"]
    seen = {}
    for hi in range(256):
        block = tuple(table[hi * 256:(hi + 1) * 256])
        if block not in seen:
            seen[block] = len(blocks)
            blocks.append(block)
        block_index.append(seen[block])
    flat = [v for block in blocks for v in block]
    out.append(c_array("std::uint16_t", f"kBlockIndex{n}", block_index))
    if double_byte:
        out.append(c_array("std::uint16_t", f"kUnicodeTo{n}", flat))
    else:
        out.append(c_array("std::uint8_t", f"kUnicodeTo{n}", flat))
    out.append(
        f"const CodePageData kCodePage{n} = {{{n}, {cp['max_char_size']}, "
        f"0x{cp['unicode_default']:04X}, {'true' if ascii_is_identity(cp) else 'false'},\n"
        f"    kBytes{n}, {f'kLeads{n}' if double_byte else 'nullptr'}, {f'kPairs{n}' if double_byte else 'nullptr'},\n"
        f"    kBlockIndex{n}, {'nullptr' if double_byte else f'kUnicodeTo{n}'}, "
        f"{f'kUnicodeTo{n}' if double_byte else 'nullptr'}}};\n\n")
    return "".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: nls_to_tables.py NLS_FOLDER OUTPUT.cpp")
    folder, output = Path(sys.argv[1]), Path(sys.argv[2])
    parts = [
        "// Generated by tools/nls_to_tables.py from the Windows code-page files\n"
        "// c_<n>.nls (Debian's wine64 package installs them in /usr/share/wine/nls).\n"
        "// Do not edit; regenerate with:\n"
        "//   python3 tools/nls_to_tables.py /usr/share/wine/nls codepage/generated/code_page_tables.cpp\n\n"
        "#include \"codepage/code_page_data.h\"\n\n"
        "namespace corvane::codepage {\nnamespace {\n\n"
    ]
    for n in CODE_PAGES:
        cp = parse_nls(folder / f"c_{n}.nls")
        if cp["code_page"] != n:
            raise ValueError(f"c_{n}.nls describes code page {cp['code_page']}")
        parts.append(emit_code_page(cp))
    parts.append("const CodePageData* const kAll[] = {\n")
    parts += [f"    &kCodePage{n},\n" for n in CODE_PAGES]
    parts.append("};\n\n}  // namespace\n\n"
                 "std::span<const CodePageData* const> BuiltInCodePages() { return kAll; }\n\n"
                 "}  // namespace corvane::codepage\n")
    output.write_text("".join(parts))


if __name__ == "__main__":
    main()
