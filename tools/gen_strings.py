#!/usr/bin/env python3
"""Make the string table in both forms from resources/strings/*.txt.

Each line of a source file is: NUMBER "text", the text written with C escapes
(\\n, \\t, \\", \\\\, \\0 and \\ooo octal). '#' starts a comment line. The same
number twice is an error. Out: a windres STRINGTABLE and a C++ table sorted by
number, so native builds see exactly the texts that LoadStringA would give.
"""
import re, sys, pathlib

def parse(path, table):
    for n, line in enumerate(path.read_text(encoding='latin-1').splitlines(), 1):
        line = line.strip()
        if not line or line.startswith('#'):
            continue
        m = re.fullmatch(r'(\d+)\s+"((?:[^"\\]|\\.)*)"', line)
        if not m:
            sys.exit(f'{path}:{n}: expected NUMBER "text"')
        num = int(m.group(1))
        if num in table:
            sys.exit(f'{path}:{n}: message {num} defined twice (first in {table[num][1]})')
        table[num] = (unescape(m.group(2), path, n), path.name)

def unescape(s, path, n):
    out, i = bytearray(), 0
    simple = {'n': 10, 't': 9, 'r': 13, '"': 34, '\\': 92}
    while i < len(s):
        c = s[i]
        if c != '\\':
            out += c.encode('latin-1'); i += 1; continue
        e = s[i + 1]
        if e in simple:
            out.append(simple[e]); i += 2
        elif e in '01234567':
            j = i + 1
            while j < len(s) and j < i + 4 and s[j] in '01234567':
                j += 1
            out.append(int(s[i + 1:j], 8)); i = j
        else:
            sys.exit(f'{path}:{n}: unknown escape \\{e}')
    return bytes(out)

def c_literal(b):
    parts = []
    for x in b:
        if x == 34: parts.append('\\"')
        elif x == 92: parts.append('\\\\')
        elif 32 <= x < 127: parts.append(chr(x))
        else: parts.append('\\%03o' % x)
    return '"' + ''.join(parts) + '"'

def rc_literal(b):
    # windres: "" for a quote, octal escapes for the rest.
    parts = []
    for x in b:
        if x == 34: parts.append('""')
        elif x == 92: parts.append('\\\\')
        elif 32 <= x < 127: parts.append(chr(x))
        else: parts.append('\\%03o' % x)
    return '"' + ''.join(parts) + '"'

def main():
    src, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    table = {}
    for p in sorted(src.glob('*.txt')):
        parse(p, table)
    out.mkdir(parents=True, exist_ok=True)
    rows = sorted(table.items())
    rc = ['// Generated from resources/strings/*.txt: edit those.', 'STRINGTABLE', 'BEGIN']
    rc += [f'  {num}, {rc_literal(text)}' for num, (text, _) in rows]
    rc += ['END', '']
    cpp = ['// Generated from resources/strings/*.txt: edit those.',
           '#include "core/message_table.h"', '',
           'const MessageText g_message_texts[] = {']
    cpp += [f'  {{{num}, {len(text)}, {c_literal(text)}}},' for num, (text, _) in rows]
    cpp += ['};', f'const int g_message_text_count = {len(rows)};', '']
    for name, text in (('strings.rc', '\n'.join(rc)), ('strings_table.cpp', '\n'.join(cpp))):
        p = out / name
        if not p.exists() or p.read_text() != text:
            p.write_text(text)

main()
