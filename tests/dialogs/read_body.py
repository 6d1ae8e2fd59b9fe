#!/usr/bin/env python3
"""Reads a mail file as Python's email package reads it.

Writes to the file named second: the Content-Transfer-Encoding (empty when
there is none) on the first line, then the decoded text of the body, UTF-8.
"""
import email
import email.policy
import sys

with open(sys.argv[1], 'rb') as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)
encoding = message.get('Content-Transfer-Encoding', '')
with open(sys.argv[2], 'wb') as f:
    f.write((str(encoding) + '\n' + message.get_content()).encode('utf-8'))
