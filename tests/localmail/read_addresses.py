#!/usr/bin/env python3
"""Reads address headers as Python's email package reads them.

Input (the file named first): header lines ("To: ..."), folded or not, each
ended by a NUL byte. Output, three lines for each header: the display names
and the addresses (each joined by the unit separator 0x1f), and the whole
value with its encoded words decoded. UTF-8.
"""
import email
import email.policy
import sys
from email.header import decode_header, make_header

with open(sys.argv[1], 'rb') as f:
    records = f.read().split(b'\0')[:-1]
out = []
for record in records:
    message = email.message_from_bytes(record + b'\n\n', policy=email.policy.default)
    name = record.split(b':', 1)[0].decode('ascii')
    header = message[name]
    out.append('\x1f'.join(a.display_name for a in header.addresses))
    out.append('\x1f'.join(a.addr_spec for a in header.addresses))
    raw = record.split(b':', 1)[1].replace(b'\n', b'').strip().decode('utf-8')
    out.append(str(make_header(decode_header(raw))))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
