#!/usr/bin/env python3
"""Packs resources/help into the HTML help book resources/tallora.htb (a zip)."""
import os, zipfile
root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
src = os.path.join(root, "help")
with zipfile.ZipFile(os.path.join(root, "tallora.htb"), "w", zipfile.ZIP_DEFLATED) as z:
    for name in sorted(os.listdir(src)):
        info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(os.path.join(src, name), "rb") as f:
            z.writestr(info, f.read())
print("wrote", os.path.normpath(os.path.join(root, "tallora.htb")))
